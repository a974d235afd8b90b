/*
 * Stores stars and translation history in one SQLite file and searches both. Open checks that the
 * file is ours and sound, brings its schema up to date, and replaces a damaged or foreign file
 * with a new one after moving it aside. The public operations then share one connection under mu_;
 * writes run in a Tx that rolls back on an early return, and the paged reads use a transaction so
 * that count and rows agree. Triggers in the schema keep the full-text tables in step with the
 * rows, so the methods write the plain tables only. Searches pass through MakeFilter, which splits
 * a query between the trigram index and LIKE.
 */
#include "backend/services/wordbook/wordbook.h"

#include <sqlite3.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "backend/pkg/ospath/os.h"

#include "backend/pkg/ospath/os.h"

namespace vesk::wordbook {
namespace {

namespace fs = std::filesystem;

// "VkWB": tells our file from another program's SQLite database.
constexpr int kApplicationId = 0x566b5742;
// How long a write waits for another program's lock before giving up.
constexpr int kBusyTimeoutMs = 3000;
// The most entries one page returns, whatever limit the caller asks for.
constexpr int64_t kMaxPage = 500;

const char* const kLockedMessage = "单词本正被其他程序占用，请关闭占用它的程序后重试";

// Each step takes the schema from version i+1 to i+2; steps are never edited once
// released, only appended.
const char* const kMigrations[] = {
    // Version 1: stars and history.
    R"sql(
CREATE TABLE stars(
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  engine TEXT NOT NULL,
  result TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT '',
  app TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL,
  UNIQUE(text, result));
CREATE INDEX stars_time ON stars(time, id);
CREATE TABLE history(
  id INTEGER PRIMARY KEY,
  text TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT '',
  app TEXT NOT NULL DEFAULT '',
  time INTEGER NOT NULL);
CREATE INDEX history_time ON history(time, id);
CREATE TABLE history_results(
  history_id INTEGER NOT NULL REFERENCES history(id) ON DELETE CASCADE,
  engine TEXT NOT NULL,
  result TEXT NOT NULL,
  PRIMARY KEY(history_id, engine));
)sql",
    // Version 2: full-text search over texts and results. Trigrams find Chinese
    // substrings, which have no spaces between words.
    R"sql(
CREATE VIRTUAL TABLE stars_fts USING fts5(text, result, tokenize='trigram');
INSERT INTO stars_fts(rowid, text, result) SELECT id, text, result FROM stars;
CREATE TRIGGER stars_ai AFTER INSERT ON stars BEGIN
  INSERT INTO stars_fts(rowid, text, result) VALUES(new.id, new.text, new.result);
END;
CREATE TRIGGER stars_ad AFTER DELETE ON stars BEGIN
  DELETE FROM stars_fts WHERE rowid = old.id;
END;
CREATE TRIGGER stars_au AFTER UPDATE OF text, result ON stars BEGIN
  UPDATE stars_fts SET text = new.text, result = new.result WHERE rowid = old.id;
END;
CREATE VIRTUAL TABLE history_fts USING fts5(text, results, tokenize='trigram');
INSERT INTO history_fts(rowid, text, results)
  SELECT h.id, h.text, coalesce((SELECT group_concat(r.result, char(10)) FROM history_results r
                                 WHERE r.history_id = h.id), '')
  FROM history h;
CREATE TRIGGER history_ai AFTER INSERT ON history BEGIN
  INSERT INTO history_fts(rowid, text, results) VALUES(new.id, new.text, '');
END;
CREATE TRIGGER history_ad AFTER DELETE ON history BEGIN
  DELETE FROM history_fts WHERE rowid = old.id;
END;
CREATE TRIGGER history_results_ai AFTER INSERT ON history_results BEGIN
  UPDATE history_fts SET results = (SELECT coalesce(group_concat(result, char(10)), '')
    FROM history_results WHERE history_id = new.history_id) WHERE rowid = new.history_id;
END;
CREATE TRIGGER history_results_au AFTER UPDATE ON history_results BEGIN
  UPDATE history_fts SET results = (SELECT coalesce(group_concat(result, char(10)), '')
    FROM history_results WHERE history_id = new.history_id) WHERE rowid = new.history_id;
END;
CREATE TRIGGER history_results_ad AFTER DELETE ON history_results BEGIN
  UPDATE history_fts SET results = (SELECT coalesce(group_concat(result, char(10)), '')
    FROM history_results WHERE history_id = old.history_id) WHERE rowid = old.history_id;
END;
)sql",
};
// Prepare indexes kMigrations by version up to kSchemaVersion, so a step added without raising the
// version, or the reverse, must not compile.
static_assert(std::size(kMigrations) == kSchemaVersion);

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Extended result codes carry the primary code in their low byte: SQLITE_BUSY_SNAPSHOT is 517, and
// 517 & 0xff is 5, SQLITE_BUSY.
bool IsBusy(int rc) {
  rc &= 0xff;
  return rc == SQLITE_BUSY || rc == SQLITE_LOCKED;
}

// SQLITE_NOTADB often shows up only at the first read, not when the file is opened, so Prepare
// tests for it as well as OpenOnce.
bool IsDamaged(int rc) {
  rc &= 0xff;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

// Call this before any other use of db: sqlite3_errmsg describes the latest call on the
// connection. A lock held by another program gets a message the user can act on instead of
// SQLite's text.
Error Fail(sqlite3* db, int rc, const std::string& what) {
  if (IsBusy(rc)) return Error(kLockedMessage);
  return Error("word book: " + what + ": " + sqlite3_errstr(rc) + " (" + sqlite3_errmsg(db) + ")");
}

// One prepared statement, finalized with its scope. A failed prepare is kept in rc_ and comes back
// from the first Step, so callers check for errors in one place. Parameters count from 1, columns
// from 0.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) : db_(db) {
    rc_ = sqlite3_prepare_v2(db, sql, -1, &st_, nullptr);
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;

  int prepare_rc() const { return rc_; }
  Stmt& Bind(int i, const std::string& s) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so the string may be gone before Step runs.
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& Bind(int i, int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  // SQLITE_ROW, SQLITE_DONE or an error code.
  int Step() { return rc_ == SQLITE_OK ? sqlite3_step(st_) : rc_; }
  int64_t Int(int i) { return sqlite3_column_int64(st_, i); }
  bool Null(int i) { return sqlite3_column_type(st_, i) == SQLITE_NULL; }
  // Ready to run again with new values.
  void Reset() { sqlite3_reset(st_); }
  std::string Text(int i) {
    // The text must be fetched before its byte count, since fetching may convert the value. Taking
    // the length from SQLite keeps text after an embedded NUL; a NULL column gives an empty
    // string.
    auto p = reinterpret_cast<const char*>(sqlite3_column_text(st_, i));
    return p ? std::string(p, sqlite3_column_bytes(st_, i)) : std::string();
  }
  Error Run(const std::string& what) {
    // One step carries out a whole INSERT, UPDATE or DELETE. Code that reads rows has to call Step
    // itself.
    int rc = Step();
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? Error() : Fail(db_, rc, what);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
  int rc_;
};

// Runs all statements in sql, split at semicolons, and stops at the first that fails.
int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// A write transaction that rolls back unless committed. IMMEDIATE takes the write
// lock up front, so a busy database fails here, after the busy timeout.
class Tx {
 public:
  explicit Tx(sqlite3* db) : db_(db) { rc_ = Exec(db, "BEGIN IMMEDIATE"); }
  ~Tx() {
    // No rollback when BEGIN failed, as there is no transaction of ours to end. After a failed
    // COMMIT done_ is still false, so the transaction is ended here and the connection stays
    // usable.
    if (rc_ == SQLITE_OK && !done_) Exec(db_, "ROLLBACK");
  }
  Error Begun() const { return rc_ == SQLITE_OK ? Error() : Fail(db_, rc_, "begin"); }
  Error Commit() {
    int rc = Exec(db_, "COMMIT");
    if (rc != SQLITE_OK) return Fail(db_, rc, "commit");
    done_ = true;
    return Error();
  }

 private:
  sqlite3* db_;
  int rc_;
  bool done_ = false;
};

// The outcome of preparing a freshly opened file.
enum class Setup { kOk, kDamaged, kFailed };

// The order matters: the owner and version are read before anything is changed, so a foreign or
// newer file is turned down before the journal mode or schema is touched. The connection stays
// open on failure; the caller closes it.
Setup Prepare(sqlite3* db, Error* err) {
  auto fail = [&](int rc, const std::string& what) {
    // err stays empty for damage, because OpenOnce words that message itself.
    if (IsDamaged(rc)) return Setup::kDamaged;
    *err = Fail(db, rc, what);
    return Setup::kFailed;
  };
  // Set first, so that the reads below already wait for a lock instead of failing at once.
  int rc = sqlite3_busy_timeout(db, kBusyTimeoutMs);
  if (rc != SQLITE_OK) return fail(rc, "busy timeout");

  int64_t app_id = 0, version = 0, tables = 0;
  {
    // Each statement has its own block so that it is finalized before the next step; SQLite will
    // not switch to write-ahead logging while another statement is still reading.
    Stmt st(db, "PRAGMA application_id");
    if ((rc = st.Step()) != SQLITE_ROW) return fail(rc, "read application id");
    app_id = st.Int(0);
  }
  {
    Stmt st(db, "PRAGMA user_version");
    if ((rc = st.Step()) != SQLITE_ROW) return fail(rc, "read schema version");
    version = st.Int(0);
  }
  {
    Stmt st(db, "SELECT count(*) FROM sqlite_master");
    if ((rc = st.Step()) != SQLITE_ROW) return fail(rc, "read schema");
    tables = st.Int(0);
  }
  // A file without tables is taken as new whatever its id, since a file just created has none to
  // show yet.
  if (tables > 0 && app_id != kApplicationId) return Setup::kDamaged;  // another program's
  // Reported as a failure and not as damage, so Open leaves the newer file in place instead of
  // moving it aside.
  if (version > kSchemaVersion) {
    *err = Error("单词本由更新版本的程序创建，请升级本程序后再打开");
    return Setup::kFailed;
  }
  {
    Stmt st(db, "PRAGMA quick_check");
    if ((rc = st.Step()) != SQLITE_ROW) return fail(rc, "check");
    // quick_check gives the single row "ok" or a list of problems, so the first row is enough to
    // decide.
    if (st.Text(0) != "ok") return Setup::kDamaged;
  }
  {
    Stmt st(db, "PRAGMA journal_mode=WAL");
    if ((rc = st.Step()) != SQLITE_ROW) return fail(rc, "journal mode");
    if (st.Text(0) != "wal") {
      *err = Error("word book: cannot use write-ahead logging");
      return Setup::kFailed;
    }
  }
  // FULL: a star the user saw saved stays saved across a power cut, not only a crash.
  if ((rc = Exec(db, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON")) != SQLITE_OK)
    return fail(rc, "pragmas");

  // An up-to-date file needs no write lock to open.
  if (version == kSchemaVersion) return Setup::kOk;
  Tx tx(db);
  if (Error e = tx.Begun()) {
    *err = e;
    return Setup::kFailed;
  }
  // Entry v takes the schema from v to v + 1: a new file reads as version 0 and runs both steps, a
  // version 1 file runs only the second.
  for (int64_t v = version; v < kSchemaVersion; ++v)
    if ((rc = Exec(db, kMigrations[v])) != SQLITE_OK)
      return fail(rc, "migrate to version " + std::to_string(v + 1));
  std::string stamp = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                      "; PRAGMA user_version=" + std::to_string(kSchemaVersion);
  if ((rc = Exec(db, stamp.c_str())) != SQLITE_OK) return fail(rc, "stamp version");
  if (Error e = tx.Commit()) {
    *err = e;
    return Setup::kFailed;
  }
  return Setup::kOk;
}

// Creates the file readable by its owner only; SQLite gives its -wal and -shm files
// the same mode.
Error MakePrivate(const std::string& path) {
  // Has to run before SQLite opens the path, which would otherwise create the file with its own
  // default mode. An empty string means success.
  std::string failed = ospath::MakeOwnerOnly(path);
  if (!failed.empty()) return Error("word book: " + failed);
  return Error();
}

// Moves the file and its write-ahead log aside; returns the new name of the file.
Result<std::string> MoveAside(const std::string& path) {
  char stamp[32];
  std::time_t now = std::time(nullptr);
  std::tm tm = ospath::LocalTime(now);
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  std::string base = path + ".broken-" + stamp, target = base;
  std::error_code ec;
  // Two moves within one second would get the same name; the later one takes -2, then -3, so an
  // earlier file is not overwritten.
  for (int n = 2; fs::exists(target, ec); ++n) target = base + "-" + std::to_string(n);
  fs::rename(path, target, ec);
  if (ec) return Error("word book: move aside " + path + ": " + ec.message());
  // A log left beside a new, empty file would be replayed into it.
  for (const char* suffix : {"-wal", "-shm"}) {
    // A missing log is normal: SQLite removes both files when the last connection closes cleanly.
    if (!fs::exists(path + suffix, ec)) continue;
    // The suffix goes after the new name, so the moved database and its log still belong together
    // when SQLite opens them.
    fs::rename(path + suffix, target + suffix, ec);
    if (ec) return Error("word book: move aside " + path + suffix + ": " + ec.message());
  }
  return target;
}

// Opens and prepares the file once. On success the caller owns the connection; on failure it is
// already closed, which has to happen before MoveAside renames the file. *damaged tells the caller
// whether moving it aside makes sense.
Result<sqlite3*> OpenOnce(const std::string& path, bool* damaged) {
  *damaged = false;
  if (Error e = MakePrivate(path)) return e;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOFOLLOW, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails. The message is read from it
    // first, and then it still has to be closed.
    Error e = Fail(db, rc, "open " + path);
    sqlite3_close(db);
    if (IsDamaged(rc)) *damaged = true;
    return e;
  }
  Error err;
  Setup s = Prepare(db, &err);
  if (s == Setup::kOk) return db;
  sqlite3_close(db);
  if (s == Setup::kDamaged) {
    *damaged = true;
    return Error("word book: " + path + " is damaged or not ours");
  }
  return err;
}

// Splits a query into words at spaces (ASCII and ideographic).
std::vector<std::string> Words(const std::string& q) {
  std::vector<std::string> out;
  std::string cur;
  // The loop has no step of its own: a separator moves i by its own length, any other byte by one.
  for (size_t i = 0; i < q.size();) {
    // A NUL separates words too: SQLite would end a pattern at it.
    if (q.compare(i, 3, "\xe3\x80\x80") == 0 || q[i] == ' ' || q[i] == '\t' || q[i] == '\n' ||
        q[i] == '\r' || q[i] == '\0') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      // Among the separators only the ideographic space starts with this byte, and it is three
      // bytes long.
      i += q[i] == '\xe3' ? 3 : 1;
      continue;
    }
    cur += q[i++];
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// Counts the bytes that do not continue a UTF-8 character: 单词 is six bytes but gives 2. The
// trigram index works on characters, so a byte count would send words to it that it cannot find.
size_t CodePoints(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// Escapes the wildcards with a backslash, to match the ESCAPE in the clauses, so that they are
// searched literally: 50% becomes %50\%%.
std::string LikePattern(const std::string& w) {
  std::string p = "%";
  for (char c : w) {
    if (c == '%' || c == '_' || c == '\\') p += '\\';
    p += c;
  }
  return p + "%";
}

// The WHERE clause for a query and its parameters, in order. Words of three or more
// characters go through the trigram index; shorter ones (a two-character Chinese
// word is common) cannot, and are matched by scanning.
struct Filter {
  // A true condition, so clauses can be appended with AND and an empty query matches everything.
  std::string where = "1";
  std::vector<std::string> params;
};

// Each word is a clause; SQLite's limits on a statement end far above this.
constexpr std::size_t kMaxQueryWords = 32;

// Every word has to match. For "ab 单词本 def", ab adds the LIKE clause and two parameters, while the
// two longer words are joined into one MATCH parameter "单词本" "def", where FTS5 reads the space as
// AND. The typed text goes into parameters; the SQL is made of fixed strings.
Result<Filter> MakeFilter(const std::string& query, const char* fts, const char* like) {
  Filter f;
  std::string phrase;
  const std::vector<std::string> words = Words(query);
  if (words.size() > kMaxQueryWords)
    return Error("搜索词太多：最多 " + std::to_string(kMaxQueryWords) + " 个");
  for (const auto& w : words) {
    if (CodePoints(w) >= 3) {
      std::string quoted = "\"";
      // Quoted, a word is plain text to FTS5 even if it looks like an operator such as OR or NOT;
      // a quote inside it is doubled.
      for (char c : w) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      phrase += (phrase.empty() ? "" : " ") + quoted + "\"";
    } else {
      f.where += std::string(" AND ") + like;
      // The clause names the pattern twice (text and result).
      f.params.push_back(LikePattern(w));
      f.params.push_back(LikePattern(w));
    }
  }
  // The MATCH clause comes after the LIKE clauses, and so does its parameter: the order of params
  // must follow the question marks in where.
  if (!phrase.empty()) {
    f.where += std::string(" AND ") + fts;
    f.params.push_back(phrase);
  }
  return f;
}

// 0 becomes 1 and 1000 becomes 500. A negative value must not reach SQLite, where it means no
// limit.
int64_t ClampLimit(int64_t limit) { return limit < 1 ? 1 : limit > kMaxPage ? kMaxPage : limit; }

}  // namespace

// notice may be null; it is set only when a file was moved aside, and then even if creating the
// new one fails.
Result<std::unique_ptr<WordBook>> WordBook::Open(const std::string& path, std::string* notice) {
  if (notice) notice->clear();
  bool damaged = false;
  auto db = OpenOnce(path, &damaged);
  if (!db && damaged) {
    auto moved = MoveAside(path);
    if (!moved) return moved.err;
    if (notice)
      *notice = "单词本文件已损坏或不是本程序的文件，已移到 " +
                fs::path(moved.value).filename().string() + "，并新建了单词本";
    // Tried once more only: if the new file fails as well, its error is returned and nothing
    // further is moved.
    db = OpenOnce(path, &damaged);
  }
  if (!db) return db.err;
  return std::unique_ptr<WordBook>(new WordBook(db.value));
}

WordBook::WordBook(sqlite3* db) : db_(db) {}

// The statements are local to the methods, so none is left open here; sqlite3_close would refuse
// to close with one pending.
WordBook::~WordBook() { sqlite3_close(db_); }

// Starring the same text and result again changes nothing: the first star keeps its engine, app
// and time, and its id is returned. A time of 0 means now.
Result<int64_t> WordBook::AddStar(const Star& star) {
  if (star.text.empty() || star.result.empty()) return Error("word book: empty text or result");
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  Stmt ins(db_,
           "INSERT INTO stars(text, engine, result, direction, app, time) VALUES(?,?,?,?,?,?) "
           "ON CONFLICT(text, result) DO NOTHING");
  ins.Bind(1, star.text).Bind(2, star.engine).Bind(3, star.result);
  ins.Bind(4, star.direction).Bind(5, star.app).Bind(6, star.time ? star.time : NowMs());
  if (Error e = ins.Run("save star")) return e;
  int64_t id = 0;
  // A conflict leaves the count at 0, and then sqlite3_last_insert_rowid would still hold the id
  // of some earlier insert, so the existing row is looked up instead.
  if (sqlite3_changes(db_) > 0) {
    id = sqlite3_last_insert_rowid(db_);
  } else {
    Stmt find(db_, "SELECT id FROM stars WHERE text = ? AND result = ?");
    find.Bind(1, star.text).Bind(2, star.result);
    int rc = find.Step();
    if (rc != SQLITE_ROW) return Fail(db_, rc, "find star");
    id = find.Int(0);
  }
  if (Error e = tx.Commit()) return e;
  return id;
}

// An id that is not there deletes nothing and still succeeds.
Error WordBook::RemoveStar(int64_t id) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  Stmt del(db_, "DELETE FROM stars WHERE id = ?");
  if (Error e = del.Bind(1, id).Run("remove star")) return e;
  return tx.Commit();
}

// All or nothing: if one deletion fails, the Tx puts the earlier ones back.
Error WordBook::RemoveStars(const std::vector<int64_t>& ids) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  for (int64_t id : ids) {
    Stmt del(db_, "DELETE FROM stars WHERE id = ?");
    if (Error e = del.Bind(1, id).Run("remove star")) return e;
  }
  return tx.Commit();
}

// Returns 0 when this pair is not starred; SQLite numbers the rows from 1.
Result<int64_t> WordBook::FindStar(const std::string& text, const std::string& result) {
  std::lock_guard lock(mu_);
  Stmt find(db_, "SELECT id FROM stars WHERE text = ? AND result = ?");
  find.Bind(1, text).Bind(2, result);
  int rc = find.Step();
  if (rc == SQLITE_ROW) return find.Int(0);
  if (rc == SQLITE_DONE) return int64_t{0};
  return Fail(db_, rc, "find star");
}

// Newest first, with total counting all matches and not just this page. The filter is built before
// the lock is taken, as it needs no database.
Result<Page<Star>> WordBook::Stars(const std::string& query, int64_t offset, int64_t limit) {
  auto filter =
      MakeFilter(query, "s.id IN (SELECT rowid FROM stars_fts WHERE stars_fts MATCH ?)",
                 "(s.text LIKE ? ESCAPE '\\' OR s.result LIKE ? ESCAPE '\\')");
  if (!filter) return filter.err;
  const Filter& f = filter.value;
  std::lock_guard lock(mu_);
  Page<Star> page;
  // Read both in one snapshot so the total matches the page.
  if (int rc = Exec(db_, "BEGIN"); rc != SQLITE_OK) return Fail(db_, rc, "begin");
  // Declared before list so that it is destroyed after it: the statement is finalized first and
  // then the COMMIT ends the snapshot, on the error returns too.
  struct End {
    sqlite3* db;
    ~End() { Exec(db, "COMMIT"); }
  } end{db_};
  {
    Stmt count(db_, ("SELECT count(*) FROM stars s WHERE " + f.where).c_str());
    for (size_t i = 0; i < f.params.size(); ++i) count.Bind(static_cast<int>(i + 1), f.params[i]);
    int rc = count.Step();
    if (rc != SQLITE_ROW) return Fail(db_, rc, "count stars");
    page.total = count.Int(0);
  }
  // Sorting by id as well gives stars with the same time a fixed order; without it they could
  // repeat or go missing between pages.
  Stmt list(db_, ("SELECT id, text, engine, result, direction, app, time FROM stars s WHERE " +
                  f.where + " ORDER BY time DESC, id DESC LIMIT ? OFFSET ?")
                     .c_str());
  int n = static_cast<int>(f.params.size());
  for (int i = 0; i < n; ++i) list.Bind(i + 1, f.params[i]);
  // Limit and offset follow the filter's parameters: with three of those they are numbers 4 and 5.
  list.Bind(n + 1, ClampLimit(limit)).Bind(n + 2, offset < 0 ? 0 : offset);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW)
    page.items.push_back(Star{list.Int(0), list.Text(1), list.Text(2), list.Text(3), list.Text(4),
                              list.Text(5), list.Int(6)});
  if (rc != SQLITE_DONE) return Fail(db_, rc, "list stars");
  return page;
}

Result<std::vector<Star>> WordBook::AllStars() {
  std::lock_guard lock(mu_);
  std::vector<Star> out;
  Stmt list(db_,
            "SELECT id, text, engine, result, direction, app, time FROM stars "
            "ORDER BY time DESC, id DESC");
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW)
    out.push_back(Star{list.Int(0), list.Text(1), list.Text(2), list.Text(3), list.Text(4),
                       list.Text(5), list.Int(6)});
  if (rc != SQLITE_DONE) return Fail(db_, rc, "list stars");
  return out;
}

Result<std::vector<HistoryEntry>> WordBook::AllHistory() {
  std::lock_guard lock(mu_);
  std::vector<HistoryEntry> out;
  // One pass: entries newest first, each entry's answers in the order they came.
  Stmt list(db_,
            "SELECT h.id, h.text, h.direction, h.app, h.time, r.engine, r.result FROM history h "
            "LEFT JOIN history_results r ON r.history_id = h.id "
            "ORDER BY h.time DESC, h.id DESC, r.rowid");
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW) {
    // The sort puts the rows of an entry next to each other, so a new id starts a new entry. Rows
    // (5, a), (5, b), (4, NULL) give entry 5 with two answers and entry 4 with none.
    if (out.empty() || out.back().id != list.Int(0))
      out.push_back(
          HistoryEntry{list.Int(0), list.Text(1), list.Text(2), list.Text(3), list.Int(4), {}});
    // The engine column is NOT NULL, so a NULL here comes from the LEFT JOIN and means the entry
    // has no answers.
    if (!list.Null(5)) out.back().results.push_back({list.Text(5), list.Text(6)});
  }
  if (rc != SQLITE_DONE) return Fail(db_, rc, "list history");
  return out;
}

// Returns how many stars were new, not how many were given. An error undoes the whole import.
Result<int64_t> WordBook::ImportStars(const std::vector<Star>& stars) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  int64_t added = 0;
  // One statement for all: a large file is mostly the same work again.
  Stmt ins(db_,
           "INSERT INTO stars(text, engine, result, direction, app, time) VALUES(?,?,?,?,?,?) "
           "ON CONFLICT(text, result) DO NOTHING");
  for (const auto& star : stars) {
    // Skipped here where AddStar fails, so one empty star does not undo the rest.
    if (star.text.empty() || star.result.empty()) continue;
    // SQLite refuses new values on a statement that has been stepped until it is reset. Reset
    // keeps the old values, so all six are bound again for each star.
    ins.Reset();
    ins.Bind(1, star.text).Bind(2, star.engine).Bind(3, star.result);
    ins.Bind(4, star.direction).Bind(5, star.app).Bind(6, star.time ? star.time : NowMs());
    if (Error e = ins.Run("import star")) return e;
    // Adds 1 for a new star and 0 for a known one; rows written by the triggers are not counted.
    added += sqlite3_changes(db_);
  }
  if (Error e = tx.Commit()) return e;
  return added;
}

// Returns the new entry's id, or 0 without an error when history is off, which callers must not
// take for an entry.
Result<int64_t> WordBook::AddHistory(const HistoryEntry& entry) {
  if (entry.text.empty()) return Error("word book: empty text");
  std::lock_guard lock(mu_);
  // Read under the lock, because SetHistory may change it from another thread.
  if (!history_on_) return int64_t{0};
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  Stmt ins(db_, "INSERT INTO history(text, direction, app, time) VALUES(?,?,?,?)");
  ins.Bind(1, entry.text).Bind(2, entry.direction).Bind(3, entry.app);
  ins.Bind(4, entry.time ? entry.time : NowMs());
  if (Error e = ins.Run("record history")) return e;
  // Must be read before the results go in, as each of those inserts changes the last row id.
  int64_t id = sqlite3_last_insert_rowid(db_);
  // An engine has one answer per entry, so if it occurs twice here the later answer replaces the
  // earlier.
  for (const auto& r : entry.results) {
    Stmt res(db_,
             "INSERT OR REPLACE INTO history_results(history_id, engine, result) VALUES(?,?,?)");
    if (Error e = res.Bind(1, id).Bind(2, r.engine).Bind(3, r.result).Run("record result"))
      return e;
  }
  // Trimming in the same transaction keeps the stored history within the limit after each commit.
  if (Error e = TrimHistoryLocked()) return e;
  if (Error e = tx.Commit()) return e;
  return id;
}

// Returns false when the entry no longer exists: the SELECT then yields no row, so nothing is
// inserted and the foreign key is not violated. An engine's second answer overwrites its first and
// counts as added.
Result<bool> WordBook::AddHistoryResult(int64_t id, const std::string& engine,
                                        const std::string& result) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  // The entry may be gone (trimmed, deleted, history cleared) by the time an answer arrives.
  Stmt res(db_,
           "INSERT INTO history_results(history_id, engine, result) "
           "SELECT ?1, ?2, ?3 WHERE EXISTS (SELECT 1 FROM history WHERE id = ?1) "
           "ON CONFLICT(history_id, engine) DO UPDATE SET result = excluded.result");
  if (Error e = res.Bind(1, id).Bind(2, engine).Bind(3, result).Run("record result")) return e;
  bool added = sqlite3_changes(db_) > 0;
  if (Error e = tx.Commit()) return e;
  return added;
}

// Works like Stars, then fetches the answers of the entries on the page. That happens inside the
// same snapshot, so an entry cannot lose its answers to another program between the queries.
Result<Page<HistoryEntry>> WordBook::History(const std::string& query, int64_t offset,
                                             int64_t limit) {
  auto filter =
      MakeFilter(query, "h.id IN (SELECT rowid FROM history_fts WHERE history_fts MATCH ?)",
                 "(h.text LIKE ? ESCAPE '\\' OR EXISTS (SELECT 1 FROM history_results r WHERE "
                 "r.history_id = h.id AND r.result LIKE ? ESCAPE '\\'))");
  if (!filter) return filter.err;
  const Filter& f = filter.value;
  std::lock_guard lock(mu_);
  Page<HistoryEntry> page;
  if (int rc = Exec(db_, "BEGIN"); rc != SQLITE_OK) return Fail(db_, rc, "begin");
  struct End {
    sqlite3* db;
    ~End() { Exec(db, "COMMIT"); }
  } end{db_};
  {
    Stmt count(db_, ("SELECT count(*) FROM history h WHERE " + f.where).c_str());
    for (size_t i = 0; i < f.params.size(); ++i) count.Bind(static_cast<int>(i + 1), f.params[i]);
    int rc = count.Step();
    if (rc != SQLITE_ROW) return Fail(db_, rc, "count history");
    page.total = count.Int(0);
  }
  Stmt list(db_, ("SELECT id, text, direction, app, time FROM history h WHERE " + f.where +
                  " ORDER BY time DESC, id DESC LIMIT ? OFFSET ?")
                     .c_str());
  int n = static_cast<int>(f.params.size());
  for (int i = 0; i < n; ++i) list.Bind(i + 1, f.params[i]);
  list.Bind(n + 1, ClampLimit(limit)).Bind(n + 2, offset < 0 ? 0 : offset);
  int rc;
  while ((rc = list.Step()) == SQLITE_ROW)
    page.items.push_back(
        HistoryEntry{list.Int(0), list.Text(1), list.Text(2), list.Text(3), list.Int(4), {}});
  if (rc != SQLITE_DONE) return Fail(db_, rc, "list history");
  for (auto& h : page.items) {
    // Row ids follow the order of insertion, and an answer that was overwritten later keeps its
    // place.
    Stmt one(db_, "SELECT engine, result FROM history_results WHERE history_id = ? ORDER BY rowid");
    one.Bind(1, h.id);
    while ((rc = one.Step()) == SQLITE_ROW) h.results.push_back({one.Text(0), one.Text(1)});
    if (rc != SQLITE_DONE) return Fail(db_, rc, "list results");
  }
  return page;
}

// Deletes only the entries; their answers go with them through ON DELETE CASCADE, which works
// because Prepare turned foreign_keys on for this connection.
Error WordBook::RemoveHistory(const std::vector<int64_t>& ids) {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  for (int64_t id : ids) {
    Stmt del(db_, "DELETE FROM history WHERE id = ?");
    if (Error e = del.Bind(1, id).Run("remove history")) return e;
  }
  return tx.Commit();
}

Error WordBook::ClearHistory() {
  std::lock_guard lock(mu_);
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  // The delete triggers run for each row, so the search index is emptied along with the table.
  if (int rc = Exec(db_, "DELETE FROM history"); rc != SQLITE_OK)
    return Fail(db_, rc, "clear history");
  return tx.Commit();
}

// Switching history off keeps the stored entries and only stops new ones; switching it on applies
// the limit at once. The settings are in force even if the trimming then fails, and the next
// AddHistory trims again.
Error WordBook::SetHistory(bool on, int64_t limit) {
  if (limit < 1) return Error("word book: history limit must be at least 1");
  std::lock_guard lock(mu_);
  history_on_ = on;
  history_limit_ = limit;
  if (!on) return Error();
  Tx tx(db_);
  if (Error e = tx.Begun()) return e;
  if (Error e = TrimHistoryLocked()) return e;
  return tx.Commit();
}

// The caller must hold mu_ and have a write transaction open. LIMIT -1 means no limit, and OFFSET
// skips the newest entries to keep: with a limit of 3 and five entries, the two oldest are
// deleted.
Error WordBook::TrimHistoryLocked() {
  Stmt trim(db_,
            "DELETE FROM history WHERE id IN "
            "(SELECT id FROM history ORDER BY time DESC, id DESC LIMIT -1 OFFSET ?)");
  return trim.Bind(1, history_limit_).Run("trim history");
}

}  // namespace vesk::wordbook
