// The progress reader and the installer download against a loopback server.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/services/update/update.h"
#include "update/support/update_support.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;
using testing::ReadAll;
using testing::RecordingShell;
using testing::StubServer;
using testing::TempHome;
using testing::WriteAll;

// Hands out its bytes in the given piece sizes, one piece per read.
class PieceReader : public Reader {
 public:
  explicit PieceReader(std::vector<std::size_t> pieces) : pieces_(std::move(pieces)) {}
  Result<std::size_t> Read(char* buf, std::size_t n) override {
    // After the last piece it reports zero bytes without an error, which readers take as the end.
    if (next_ == pieces_.size()) return {0, {}};
    // A piece longer than n is shortened and its rest is not handed out later, so a test's buffer
    // has to hold its largest piece.
    std::size_t k = std::min(n, pieces_[next_++]);
    std::fill(buf, buf + k, 'x');
    return {k, {}};
  }

 private:
  std::vector<std::size_t> pieces_;
  std::size_t next_ = 0;
};

// Checks the size before each Take(), so it returns with what is there instead of waiting for
// more. It relies on being the only consumer.
std::vector<double> Drain(BlockingQueue<double>& q) {
  std::vector<double> out;
  while (q.Size() > 0) out.push_back(*q.Take());
  return out;
}

// An empty queue has room, so a refused TryPut() can only mean that it was closed. On an open
// queue the probe leaves a 0 behind, so call this last and after Drain().
bool QueueEnded(BlockingQueue<double>& q) { return q.Size() == 0 && !q.TryPut(0); }

// The field ended says whether the queue must be closed after the listed reads.
struct BarCase {
  const char* name;
  std::int64_t total;
  std::vector<std::size_t> pieces;
  std::vector<double> expected;
  bool ended;
};

// A value is sent when a new whole percent is reached, but it carries four decimals cut off, not
// rounded: 2 of 3 bytes give 0.6666. With 1000 bytes, reading 5 is half a percent and sends
// nothing, 10 sends 0.01, 310 sends 0.31 and 1000 sends 1. In the case of 10000, the first byte is
// only 0.0001 and stays silent, then 9999 gives 0.9999.
TEST(ProgressBarTest, PutsOneValuePerWholePercentTruncatedAndAFinalOne) {
  const BarCase cases[] = {
      {"one piece", 100, {100}, {1}, true},
      {"thirds are truncated, never rounded up", 3, {1, 1, 1}, {0.3333, 0.6666, 1}, true},
      {"below one percent nothing is sent", 1000, {5, 4}, {}, false},
      {"several percent in one read send one value", 1000, {5, 5, 300, 690}, {0.01, 0.31, 1}, true},
      {"the last four decimals before the end", 10000, {1, 9998, 1}, {0.9999, 1}, true},
      {"no declared length", 0, {10, 10}, {}, false},
      {"a length of -1 (unknown)", -1, {10, 10}, {}, false},
  };
  for (const BarCase& c : cases) {
    SCOPED_TRACE(c.name);
    PieceReader source(c.pieces);
    BlockingQueue<double> q(100);
    ProgressBar bar(source, c.total, q);
    char buf[1 << 16];
    std::size_t sum = 0;
    // Reads exactly the listed pieces and not the end of input, so a closed queue shows that
    // reaching the total closes it.
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      auto [n, err] = bar.Read(buf, sizeof buf);
      EXPECT_EQ(n, c.pieces[i]);
      EXPECT_TRUE(err.ok());
      sum += n;
    }
    // Bytes are counted even when the total is unknown and no value is sent.
    EXPECT_EQ(bar.Current, static_cast<std::int64_t>(sum));
    EXPECT_EQ(Drain(q), c.expected);
    EXPECT_EQ(QueueEnded(q), c.ended);
  }
}

TEST(ProgressBarTest, BarHasNoSideEffectsAndReadsAfterTheEndSendNothing) {
  // The first three pieces add up to the total of 1000; the last 7 bytes lie beyond it.
  PieceReader source({250, 250, 500, 7});
  BlockingQueue<double> q(100);
  ProgressBar bar(source, 1000, q);
  char buf[4096];
  bar.Read(buf, sizeof buf);
  EXPECT_EQ(bar.Bar(), 0.25);
  EXPECT_EQ(bar.Bar(), 0.25);
  // Still the one value from the read: asking for the bar twice put nothing in the queue.
  EXPECT_EQ(q.Size(), 1u);
  bar.Read(buf, sizeof buf);
  bar.Read(buf, sizeof buf);
  auto [n, err] = bar.Read(buf, sizeof buf);
  // Bytes past the declared total are still passed on to the caller; only the progress stays
  // quiet.
  EXPECT_EQ(n, 7u);
  EXPECT_EQ(Drain(q), (std::vector<double>{0.25, 0.5, 1}));
  EXPECT_TRUE(QueueEnded(q));
}

// Each of the 100 reads is one percent, so five reads fill the queue. The sixth blocks inside
// Read() while putting its value, before the counter goes up, which is how a slow consumer holds
// back the transfer.
TEST(ProgressBarTest, ReaderWaitsWhileFiveValuesAreUntaken) {
  PieceReader source(std::vector<std::size_t>(100, 1));
  BlockingQueue<double> q(5);
  ProgressBar bar(source, 100, q);
  std::atomic<int> reads{0};
  std::thread reader([&] {
    char buf[16];
    while (bar.Read(buf, sizeof buf).value > 0) ++reads;
  });
  ASSERT_TRUE(testing::WaitFor([&] { return q.Size() == 5; }));
  // Gives the reader time to run past the limit if nothing stopped it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(reads.load(), 5) << "the sixth value must wait for room";
  // Each Take() makes room for the reader, and the loop ends once the queue is closed and empty.
  // Joining before this would hang, as the reader would still be waiting for room.
  std::vector<double> got;
  while (std::optional<double> v = q.Take()) got.push_back(*v);
  reader.join();
  // About one value per percent; every one arrives, in order.
  EXPECT_GT(got.size(), 90u);
  EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
  EXPECT_EQ(got.back(), 1);
}

// A repeatable pattern: the i / 7 term keeps it from repeating every 256 bytes, so a lost or
// misplaced block shows in a comparison.
std::string Body(std::size_t size) {
  std::string body(size, '\0');
  for (std::size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return body;
}

// 2 MiB, enough for the transfer to arrive in many pieces.
constexpr std::size_t kMany = 2 << 20;
// Built once on first use, because the content provider asks for it again for each 8192-byte
// piece.
const std::string& ManyBody() {
  static const std::string body = Body(kMany);
  return body;
}

// Runs each download against a private home and a loopback server. Routes are tried in the order
// they are added, so the special files come before the two catch-all patterns, which would
// otherwise answer for them.
class DownloadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    s.Get("/files/one.bin", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(Body(1000), "application/octet-stream");
    });
    s.Get("/files/many.bin", [](const httplib::Request&, httplib::Response& res) {
      // Declares the full length up front, so progress can be worked out; the provider is then
      // called with a growing offset.
      res.set_content_provider(kMany, "application/octet-stream",
                               [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 std::size_t n = std::min<std::size_t>(length, 8192);
                                 sink.write(ManyBody().data() + offset, n);
                                 return true;
                               });
    });
    s.Get("/files/chunked.bin", [](const httplib::Request&, httplib::Response& res) {
      // Chunked transfer declares no length. The lambda keeps its own count in sent, hands out 30
      // chunks of 10000 bytes and then ends the body with done().
      res.set_chunked_content_provider(
          "application/octet-stream",
          [sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
            const std::string body = Body(300000);
            if (sent == body.size()) {
              sink.done();
              return true;
            }
            std::size_t n = std::min<std::size_t>(body.size() - sent, 10000);
            sink.write(body.data() + sent, n);
            sent += n;
            return true;
          });
    });
    s.Get("/files/missing.exe", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("<html>no such installer</html>", "text/html");
    });
    s.Get("/files/cut.bin", [](const httplib::Request&, httplib::Response& res) {
      // Promises 1000000 bytes but stops after ten pieces of 50000, so the client can see that
      // half is missing.
      res.set_content_provider(1000000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset >= 500000) return false;  // the connection drops
                                 const std::string part = Body(50000);
                                 sink.write(part.data(), part.size());
                                 return true;
                               });
    });
    // Through a proxy the request names the whole address.
    s.Get(R"(http://[^/]+/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requested_.push_back(req.path);
      res.set_content("proxied " + req.path, "application/octet-stream");
    });
    s.Get(R"(/files/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      // The path arrives decoded and without its query.
      requested_.push_back(req.path);
      res.set_content("payload of " + req.path, "application/octet-stream");
    });
  }

  fs::path Downloads() const { return home_.ConfigFolder() / "downloads"; }
  std::vector<std::string> DownloadListing() const {
    std::vector<std::string> names;
    // The folder may not exist yet, and iterating over a missing folder would throw; that case
    // reads as an empty list.
    if (fs::exists(Downloads()))
      for (const auto& e : fs::directory_iterator(Downloads()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  std::vector<std::string> Requested() {
    std::lock_guard lock(mu_);
    return requested_;
  }

  TempHome home_;
  StubServer server_;
  RecordingShell shell_;
  std::mutex mu_;
  std::vector<std::string> requested_;
};

// Checks what the page sees of a completed download: rising values on the calling
// thread, each with at most four decimals, ending with exactly one 1.
void ExpectCompleteProgress(const std::vector<testing::RecordedEvent>& events,
                            std::thread::id caller) {
  // ASSERT leaves only this helper, not the calling test; it keeps back() below from running on an
  // empty list.
  ASSERT_FALSE(events.empty());
  double last = 0;
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i].name, "downloadBar");
    // Values must reach the page from the thread that called the download.
    EXPECT_EQ(events[i].thread, caller);
    double v = events[i].args[0].get<double>();
    // Strictly greater, starting from 0, so a zero or a repeated value fails too.
    EXPECT_GT(v, last) << "value " << i;
    EXPECT_LE(v, 1);
    // Scaled by 10000, a value with four decimals is a whole number, as 0.3333 becomes 3333. The
    // tolerance absorbs floating-point error.
    EXPECT_NEAR(v * 10000, std::round(v * 10000), 1e-6) << v;
    if (i + 1 < events.size()) {
      EXPECT_LT(v, 1);
    }
    last = v;
  }
  EXPECT_EQ(events.back().args, nlohmann::json::array({1}));
}

// The number of events is a range, since one read may cover several percent.
struct DownloadCase {
  const char* name;
  const char* path;
  std::string content;
  std::size_t minEvents, maxEvents;
};

TEST_F(DownloadTest, CompleteDownloadsAreSavedPrivatelyWithProgress) {
  // At most one value per percent is expected, and a read that spans several sends one, hence 60
  // to 101 for the large file. Without a declared length there is nothing to divide by, so the
  // final 1 is the only event.
  const DownloadCase cases[] = {
      {"one piece", "/files/one.bin", Body(1000), 1, 1},
      {"many pieces", "/files/many.bin", ManyBody(), 60, 101},
      {"no declared length", "/files/chunked.bin", Body(300000), 1, 1},
  };
  for (const DownloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.Clear();
    const std::string saved = DownloadSoft(shell_, server_.Url(c.path));
    // The .bin ending is not a known installer type, so the saved name has no extension. All three
    // cases write to this one file, each replacing the last.
    const fs::path expected = Downloads() / "vesk-update";
    EXPECT_EQ(saved, expected.string());
    // Compared inside EXPECT_TRUE so that a mismatch does not print megabytes of binary data.
    EXPECT_TRUE(ReadAll(expected) == c.content);
    struct stat st {};
    ASSERT_EQ(stat(saved.c_str(), &st), 0);
    // Readable and writable by the owner only, and not executable at this point.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::vector<testing::RecordedEvent> events = shell_.Events();
    ExpectCompleteProgress(events, std::this_thread::get_id());
    EXPECT_GE(events.size(), c.minEvents);
    EXPECT_LE(events.size(), c.maxEvents);
  }
  // Installers live in a private folder of their own, under the program's name for them.
  EXPECT_EQ(home_.Listing(), std::vector<std::string>{"downloads"});
  // A single entry also means that no temporary file remains after the three downloads.
  EXPECT_EQ(DownloadListing(), std::vector<std::string>{"vesk-update"});
  struct stat st {};
  ASSERT_EQ(stat(Downloads().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

// The publisher's name never decides where the bytes go: names of the user's own
// files land in the downloads folder under the program's name and leave the word
// book and the settings as they were.
TEST_F(DownloadTest, NamesOfTheUsersFilesCannotReplaceThem) {
  const char* names[] = {"wordbook.db", "wordbook.db-wal", "configV3.json", "CONFIGV3.JSON",
                         "devConfigV3.json"};
  // The files exist before the downloads, so an overwrite would show as changed text.
  for (const char* name : names) WriteAll(home_.ConfigFolder() / name, std::string("user's ") + name);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string saved = DownloadSoft(shell_, server_.Url(std::string("/files/") + name));
    EXPECT_EQ(saved, (Downloads() / "vesk-update").string());
  }
  for (const char* name : names)
    EXPECT_EQ(ReadAll(home_.ConfigFolder() / name), std::string("user's ") + name);
}

TEST_F(DownloadTest, ALinkInPlaceOfTheDownloadsFolderIsRefused) {
  const fs::path elsewhere = home_.home() / "elsewhere";
  fs::create_directory(elsewhere);
  // The link sits exactly where the downloads folder belongs. Following it would put the installer
  // in a place the program did not choose, so the download has to fail and leave the target empty.
  fs::create_directory_symlink(elsewhere, Downloads());
  EXPECT_EQ(DownloadSoft(shell_, server_.Url("/files/one.bin")), "");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(Requested().empty());
}

// A user who reaches the network only through the proxy set in the general
// settings gets the installer the update check found.
TEST_F(DownloadTest, TheUsersOwnProxyCarriesTheDownload) {
  config::SettingsForm doc;
  doc.common.emplace();
  doc.common->proxy = config::ProxySetting{true, server_.Url("")};
  config::Publish(std::move(doc));
  // Names under .invalid do not resolve, so the download can succeed only if the proxy does the
  // fetching. The stub acts as that proxy.
  const std::string saved = DownloadSoft(shell_, "http://vesk-update.invalid/files/via-proxy.bin");
  // Published again before the first assertion, because a failing ASSERT would leave the proxy set
  // for later tests in this process.
  config::Publish(config::SettingsForm{});
  ASSERT_FALSE(saved.empty()) << "the download did not go through the user's proxy";
  // The stub puts the requested path in the body, and through a proxy that path is the whole
  // address.
  EXPECT_EQ(ReadAll(saved), "proxied http://vesk-update.invalid/files/via-proxy.bin");
  EXPECT_EQ(Requested(), (std::vector<std::string>{"http://vesk-update.invalid/files/via-proxy.bin"}));
}

TEST_F(DownloadTest, SlowPageHoldsTheTransferBackWithoutLosingValues) {
  // With up to 101 values at 5 ms each, the page takes about half a second, longer than a loopback
  // transfer of 2 MiB normally needs.
  shell_.SetEmitDelay(std::chrono::milliseconds(5));
  const std::string saved = DownloadSoft(shell_, server_.Url("/files/many.bin"));
  ASSERT_FALSE(saved.empty());
  EXPECT_TRUE(ReadAll(saved) == ManyBody());
  ExpectCompleteProgress(shell_.Events(), std::this_thread::get_id());
}

TEST_F(DownloadTest, ExistingFileOfTheSameNameIsReplaced) {
  // Made by the test, so the download also has to accept a folder that already exists.
  fs::create_directory(Downloads());
  // More than 5000 bytes against 1000: writing over the old file without shortening it would leave
  // a tail and fail the comparison.
  WriteAll(Downloads() / "vesk-update",
           "an older installer, longer than the new one" + std::string(5000, 'o'));
  ASSERT_EQ(DownloadSoft(shell_, server_.Url("/files/one.bin")),
            (Downloads() / "vesk-update").string());
  EXPECT_TRUE(ReadAll(Downloads() / "vesk-update") == Body(1000));
}

struct FailureCase {
  const char* name;
  const char* path;
};

TEST_F(DownloadTest, FailedDownloadsLeaveNothingBehindAndNeverReachOne) {
  const FailureCase cases[] = {
      {"status 404 with a page", "/files/missing.exe"},
      {"connection cut half-way", "/files/cut.bin"},
  };
  fs::create_directory(Downloads());
  // The failing .exe download would be saved under this very name, so its content shows whether an
  // earlier installer survives a failure.
  WriteAll(Downloads() / "vesk-update.exe", "previous");
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    shell_.Clear();
    EXPECT_EQ(DownloadSoft(shell_, server_.Url(c.path)), "");
    // A value of 1 tells the page that the installer is complete, so a failed download may stop
    // anywhere below it.
    for (double v : shell_.Bars()) EXPECT_LT(v, 1);
  }
  // The cut transfer would have been saved without an extension; neither that file nor a partial
  // one may remain.
  EXPECT_EQ(DownloadListing(), std::vector<std::string>{"vesk-update.exe"});
  EXPECT_EQ(ReadAll(Downloads() / "vesk-update.exe"), "previous");

  int closedPort;
  {
    StubServer gone;
    closedPort = gone.port();
  }
  EXPECT_EQ(DownloadSoft(shell_, "http://127.0.0.1:" + std::to_string(closedPort) + "/a.exe"), "");
  EXPECT_EQ(DownloadSoft(shell_, "file:///etc/passwd"), "") << "only http and https are fetched";
  EXPECT_EQ(DownloadListing(), std::vector<std::string>{"vesk-update.exe"});
}

TEST_F(DownloadTest, ServerCertificatesAreVerified) {
  // The certificate files go into the home folder, outside the configuration folder that the tests
  // list.
  testing::TlsStubServer tls(home_.home());
  tls.server().Get("/files/setup.bin", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(Body(1000), "application/octet-stream");
  });
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(DownloadSoft(shell_, tls.Url("/files/setup.bin")), "");
  // The logged reason ties the failure to the certificate, so a server that was merely unreachable
  // would not pass.
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), ::testing::HasSubstr("certificate"));
  EXPECT_TRUE(shell_.Events().empty());
  EXPECT_TRUE(DownloadListing().empty());
}

TEST_F(DownloadTest, RefusedFileNamesDownloadNothing) {
  // An empty name, both dot names, a backslash, a colon, a leading dot and a control character:
  // each is refused outright, not repaired.
  const char* paths[] = {
      "/files/",
      "/files/..",
      "/files/.",
      "/files/a\\..\\b.exe",
      "/files/c:setup.exe",
      "/files/.profile",
      "/files/tab\tname",
  };
  for (const char* p : paths) {
    SCOPED_TRACE(p);
    shell_.Clear();
    EXPECT_EQ(DownloadSoft(shell_, server_.Url(p)), "");
    EXPECT_TRUE(shell_.Events().empty());
  }
  // Names are judged before anything is sent, and the downloads folder is not even created.
  EXPECT_TRUE(Requested().empty());
  EXPECT_TRUE(home_.Listing().empty());
}

TEST_F(DownloadTest, SavedNameIsOursWithAKnownInstallerExtension) {
  // The name is taken without the query and keeps only its extension: "Setup 1.exe" becomes
  // vesk-update.exe.
  const std::string saved = DownloadSoft(shell_, server_.Url("/files/Setup%201.exe?channel=beta"));
  EXPECT_EQ(saved, (Downloads() / "vesk-update.exe").string());
  EXPECT_EQ(Requested(), std::vector<std::string>{"/files/Setup 1.exe"});
  const std::pair<const char*, const char*> names[] = {
      {"vesk_3.1.0_amd64.deb", "vesk-update.deb"}, {"Vesk.AppImage", "vesk-update.AppImage"},
      {"setup.EXE", "vesk-update.exe"},          {"a.sh", "vesk-update"},
      {"noext", "vesk-update"},                  {"x.deb.sh", "vesk-update"},
  };
  // Only the last extension counts, and its case is ignored: setup.EXE gives .exe, while x.deb.sh
  // ends in an unknown one and gets none.
  for (const auto& [publisher, ours] : names) EXPECT_EQ(SavedInstallerName(publisher), ours);
}

}  // namespace
}  // namespace vesk::services
