/*
 * Carries the page's calls to their handlers, and answers and events back as messages queued until
 * TakeMessages or TakeScripts empties the queue. OnMessage handles subscriptions itself and gives
 * other calls to spawn_; Answer queues the reply. Emit queues an event the page listens for, and
 * may hold one it does not. The state shared by these paths is guarded by mu_, while wake_,
 * onAnswered and onDelivered run after it is released. When the page reloads, Reset cuts off the
 * old one's calls, and Replay, run once the new page has subscribed, brings back the last input,
 * its answers and the held events.
 */
#include "backend/shell/bridge.h"

#include "backend/common/log.h"
#include "backend/config/codec.h"

namespace vesk::shell {
namespace {

// Start-up notices held for a page that has not subscribed yet; more than this
// many means something keeps failing and the oldest are dropped.
constexpr std::size_t kMaxHeldNotices = 16;
// Events held while no page exists; the oldest go first.
constexpr std::size_t kMaxHeldEvents = 64;

// The echo of a new text in the input box, which opens a round.
bool IsInputEcho(const std::string& name, const nlohmann::json& args) {
  return name == "updateHomeProperty" && args.size() == 1 && args[0].is_object() &&
         args[0].contains("inputText");
}

// A settings document may nest as deep as its reader allows; a call adds two levels.
constexpr int kMaxDepth = config::codec::kMaxDepth + 2;

// U+2028 and U+2029 are valid in JSON but end a line in older script parsers.
std::string ScriptSafe(std::string text) {
  static const std::string ls = "\xE2\x80\xA8", ps = "\xE2\x80\xA9";
  for (const auto* sep : {&ls, &ps}) {
    const char* repl = sep == &ls ? "\\u2028" : "\\u2029";
    // The search resumes 6 characters on, the length of the escape just written.
    for (std::size_t at = text.find(*sep); at != std::string::npos; at = text.find(*sep, at + 6))
      text.replace(at, sep->size(), repl);
  }
  return text;
}

// The top-level "id" of a message the parser refused (a lone surrogate in a text, a
// stray byte): read token by token, so its call can still be answered. Null when
// there is none to read.
nlohmann::json RecoverId(std::string_view m) {
  // Depth 1 is inside the outermost object. For {"id":7,"args":[{"id":9}]} the first "id" is met
  // at depth 1 and gives 7; the inner one would be at depth 3 and is passed over.
  int depth = 0;
  for (std::size_t i = 0; i < m.size(); ++i) {
    const char c = m[i];
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      --depth;
    } else if (c == '"') {
      const std::size_t start = i;
      // Strings are skipped whole, so brackets inside a text do not change the depth, and an
      // escaped quote does not end the string.
      for (++i; i < m.size() && m[i] != '"'; ++i)
        if (m[i] == '\\') ++i;
      if (i >= m.size()) return nullptr;
      if (depth != 1 || m.substr(start, i + 1 - start) != "\"id\"") continue;
      std::size_t at = m.find_first_not_of(" \t\r\n", i + 1);
      // Without a colon after it, "id" is a value and not a key, so the scan goes on.
      if (at == std::string_view::npos || m[at] != ':') continue;
      at = m.find_first_not_of(" \t\r\n", at + 1);
      if (at == std::string_view::npos) return nullptr;
      std::size_t end = at;
      if (m[at] == '"') {
        for (++end; end < m.size() && m[end] != '"'; ++end)
          if (m[end] == '\\') ++end;
        // Takes in the closing quote. For an unterminated string this puts end past the message,
        // which the check below refuses.
        ++end;
      } else {
        end = m.find_first_of(",} \t\r\n", at);
      }
      if (end == std::string_view::npos || end > m.size()) return nullptr;
      auto id = nlohmann::json::parse(m.substr(at, end - at), nullptr, false);
      // Other JSON types, such as true, give null, since ParseCall accepts only a number or a
      // string as an id.
      return !id.is_discarded() && (id.is_number() || id.is_string()) ? id : nlohmann::json();
    }
  }
  return nullptr;
}

}  // namespace

std::string Encode(const nlohmann::json& value) {
  // Invalid UTF-8 is written as the replacement character; the default handler would throw. Other
  // non-ASCII text stays as it is, which is why Script() still has to escape the two line
  // separators.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<Call> ParseCall(std::string_view message) {
  // Copying a value recurses once per level: a deeply nested message would end
  // the process on a stack overflow.
  bool tooDeep = false;
  // The last argument turns exceptions off: bad input comes back as a discarded value.
  auto doc = nlohmann::json::parse(
      message,
      [&](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
        // Once the limit is passed every later callback also returns false, so the parser discards
        // the deep values and does not build them up.
        if (depth > kMaxDepth) tooDeep = true;
        return !tooDeep;
      },
      false);
  // Tested before the document is looked at, because by now the callback has removed parts of it.
  if (tooDeep) return Error("bridge: message nested too deeply");
  if (doc.is_discarded() || !doc.is_object()) {
    Result<Call> refused = Error("bridge: message is not a JSON object");
    // The error carries a value as well: OnMessage reads the id from it to answer the call.
    if (doc.is_discarded()) refused.value.id = RecoverId(message);
    return refused;
  }
  Call call;
  auto id = doc.find("id");
  if (id == doc.end() || !(id->is_number() || id->is_string()))
    return Error("bridge: message without an id");
  call.id = *id;
  auto method = doc.find("method");
  if (method == doc.end() || !method->is_string()) {
    // A missing method is not refused here. The call has an id, so OnMessage can look up the empty
    // name and answer with an error the page sees.
    call.method.clear();
  } else {
    call.method = method->get<std::string>();
  }
  auto args = doc.find("args");
  // Absent or null arguments mean none. Any other type is passed on, and OnMessage refuses what is
  // not an array.
  call.args = (args == doc.end() || args->is_null()) ? nlohmann::json::array() : *args;
  return call;
}

std::string PageMessage::Script() const {
  // The guard makes the script do nothing while the page has not yet defined its object. Id 7
  // answered with null gives window.__vesk&&window.__vesk.resolve(7,true,null);
  return ScriptSafe("window.__vesk&&window.__vesk." + function + "(" + args + ");");
}

// args is already a comma-separated list of JSON values, so it goes in unquoted:
// ["resolve",7,true,null].
std::string PageMessage::Json() const { return "[\"" + function + "\"," + args + "]"; }

PageMessage ResolveMessage(const nlohmann::json& id, bool ok, std::string_view value_json) {
  std::string args = Encode(id);
  args += ok ? ",true," : ",false,";
  // value_json is pasted in as it stands and must be one complete JSON value; OnMessage and Answer
  // pass handler results and encoded error texts.
  args += value_json;
  return {"resolve", std::move(args)};
}

PageMessage DispatchMessage(const std::string& name, const nlohmann::json& args) {
  return {"dispatch", Encode(name) + "," + Encode(args)};
}

Bridge::Bridge(MethodTable methods, Spawn spawn, Wake wake)
    : methods_(std::move(methods)), spawn_(std::move(spawn)), wake_(std::move(wake)) {}

void Bridge::Add(const std::string& name, Handler handler) {
  std::lock_guard lock(mu_);
  methods_[name] = std::move(handler);
}

void Bridge::OnMessage(std::string_view message) {
  auto parsed = ParseCall(message);
  if (!parsed) {
    log::Line(parsed.err.message());
    // A call whose id could be read is answered, so its promise settles.
    if (!parsed.value.id.is_null()) {
      std::unique_lock lock(mu_);
      const std::uint64_t generation = generation_;
      lock.unlock();
      Answer(generation, parsed.value, Error("bridge: the call could not be read as JSON"));
    }
    return;
  }
  Call call = std::move(parsed.value);

  std::unique_lock lock(mu_);
  // Taken when the call arrives and carried along to Answer, which can then tell whether the page
  // was reloaded while the handler ran.
  const std::uint64_t generation = generation_;
  if (!call.args.is_array()) {
    // Answer takes mu_ itself, so the lock is given up before each call to it.
    lock.unlock();
    Answer(generation, call, Error(call.method + ": arguments must be an array"));
    return;
  }

  if (call.method == "Events.On" || call.method == "Events.Off") {
    bool on = call.method == "Events.On";
    // On takes exactly one name; Off takes one or more.
    bool valid = on ? call.args.size() == 1 : !call.args.empty();
    for (const auto& a : call.args) valid = valid && a.is_string();
    if (!valid) {
      lock.unlock();
      Answer(generation, call,
             Error(call.method + (on ? ": expected one event name" : ": expected event names")));
      return;
    }
    std::vector<nlohmann::json> flush;
    for (const auto& a : call.args) {
      auto name = a.get<std::string>();
      if (on) {
        listening_.insert(name);
        // The swap empties the held list, so each start-up notice is delivered to one subscriber
        // only.
        if (name == "notice") flush.swap(heldNotices_);
      } else {
        listening_.erase(name);
      }
    }
    lock.unlock();
    // Queued ahead of the held notices, so the page sees its subscription settled before the first
    // of them arrives.
    Answer(generation, call, RawJson("null"));
    lock.lock();
    for (auto& args : flush) Queue(DispatchMessage("notice", args));
    bool any = !flush.empty();
    lock.unlock();
    if (any && wake_) wake_();
    if (onDelivered)
      for (std::size_t i = 0; i < flush.size(); ++i) onDelivered("notice");
    return;
  }

  auto it = methods_.find(call.method);
  if (it == methods_.end()) {
    lock.unlock();
    Answer(generation, call, Error("unknown method: " + call.method));
    return;
  }
  // Copied under the lock, as Add may replace the table entry while the call runs.
  Handler handler = it->second;
  lock.unlock();

  // The task keeps a plain pointer to the bridge, which must therefore outlive all spawned work.
  spawn_([this, generation, call = std::move(call), handler = std::move(handler)] {
    Answer(generation, call, handler(call.args));
  });
}

void Bridge::Answer(std::uint64_t generation, const Call& call, const Result<RawJson>& result) {
  bool ok = static_cast<bool>(result);
  PageMessage message = ok ? ResolveMessage(call.id, true, result.value)
                           : ResolveMessage(call.id, false, Encode(result.err.message()));
  {
    std::lock_guard lock(mu_);
    // An answer for a page that has since reloaded would meet a new call under the same id.
    if (generation != generation_) return;
    Queue(std::move(message));
  }
  if (wake_) wake_();
  if (onAnswered) onAnswered(call.method, ok);
}

void Bridge::Emit(const std::string& name, const nlohmann::json& args) {
  {
    std::lock_guard lock(mu_);
    // Recorded before the listener check, so that Replay can restore the input and answers even if
    // no page was there to hear them.
    Record(name, args);
    if (!listening_.count(name)) {
      if (name == "notice") {
        if (heldNotices_.size() >= kMaxHeldNotices) heldNotices_.erase(heldNotices_.begin());
        heldNotices_.push_back(args);
      } else if (holding_ && name != "updateTransContent" && !IsInputEcho(name, args)) {
        // The round's own events come back with the round itself.
        if (held_.size() >= kMaxHeldEvents) held_.erase(held_.begin());
        held_.emplace_back(name, args);
      }
      return;
    }
    Queue(DispatchMessage(name, args));
  }
  if (wake_) wake_();
  if (onDelivered) onDelivered(name);
}

void Bridge::Reset() {
  std::lock_guard lock(mu_);
  // Answers still on their way carry the old number and are dropped. Held notices, held events,
  // the echo and its answers are left alone for the next page.
  ++generation_;
  listening_.clear();
  queue_.clear();
}

// Keeps what Replay needs: the last input echo and the latest entry per engine for its round. Emit
// calls it with mu_ held, so roundNow runs under the lock too.
void Bridge::Record(const std::string& name, const nlohmann::json& args) {
  if (args.size() != 1) return;
  const nlohmann::json& first = args[0];
  if (IsInputEcho(name, args)) {
    echo_ = args;
    ++echoes_;
    // Without roundNow the round is 0 and no entry counts as too old.
    echoRound_ = roundNow ? roundNow() : 0;
    // The kept answers belong to the previous text.
    answers_.clear();
    return;
  }
  if (name != "updateTransContent" || !first.is_array()) return;
  for (const nlohmann::json& entry : first) {
    if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string()) continue;
    // An entry without a round counts as round 0.
    const std::uint64_t round = entry.value("round", std::uint64_t{0});
    if (round < echoRound_) continue;  // a slow answer to an older text
    nlohmann::json& kept = answers_[entry["name"].get<std::string>()];
    // An equal round replaces the entry, so a later update of the same answer wins. With round 5
    // kept, another 5 takes its place and a 4 is ignored.
    if (kept.is_null() || kept.value("round", std::uint64_t{0}) <= round) kept = entry;
  }
}

void Bridge::Hold() {
  std::lock_guard lock(mu_);
  holding_ = true;
}

void Bridge::Replay() {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    // The echo goes first because it opens the round the answers belong to; without a listener for
    // it, the answers are not sent either.
    if (!echo_.is_null() && listening_.count("updateHomeProperty")) {
      Queue(DispatchMessage("updateHomeProperty", echo_));
      names.push_back("updateHomeProperty");
      if (!answers_.empty() && listening_.count("updateTransContent")) {
        nlohmann::json entries = nlohmann::json::array();
        for (const auto& [engine, entry] : answers_) entries.push_back(entry);
        // Wrapped in an outer array, since an event's args are its argument list and this event
        // has one argument, the list of entries.
        Queue(DispatchMessage("updateTransContent", nlohmann::json::array({entries})));
        names.push_back("updateTransContent");
      }
    }
    for (auto& [name, args] : held_) {
      // Events the new page has not subscribed to are lost here, as the list is cleared below.
      // Replay therefore has to come after the page's subscriptions.
      if (!listening_.count(name)) continue;
      Queue(DispatchMessage(name, args));
      names.push_back(name);
    }
    held_.clear();
    holding_ = false;
  }
  if (names.empty()) return;
  if (wake_) wake_();
  if (onDelivered)
    for (const std::string& name : names) onDelivered(name);
}

std::vector<PageMessage> Bridge::TakeMessages() {
  std::lock_guard lock(mu_);
  std::vector<PageMessage> out(std::make_move_iterator(queue_.begin()),
                               std::make_move_iterator(queue_.end()));
  // Each message is handed out once, in the order queued.
  queue_.clear();
  return out;
}

std::vector<std::string> Bridge::TakeScripts() {
  std::vector<std::string> out;
  // This drains the same queue as TakeMessages, so a message taken by one is not seen by the
  // other.
  for (const PageMessage& m : TakeMessages()) out.push_back(m.Script());
  return out;
}

bool Bridge::Listening(const std::string& name) const {
  std::lock_guard lock(mu_);
  return listening_.count(name) > 0;
}

std::uint64_t Bridge::Echoes() const {
  std::lock_guard lock(mu_);
  // The count only grows; Reset does not set it back.
  return echoes_;
}

// Does not lock: the caller must hold mu_, and calls wake_ after releasing it.
void Bridge::Queue(PageMessage message) { queue_.push_back(std::move(message)); }

}  // namespace vesk::shell
