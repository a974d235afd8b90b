#include "backend/pkg/hotkey/hotkey.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "backend/common/log.h"

namespace vesk::hotkey {
namespace {

const char kRegisterFailed[] = "unable to register global hotkey, status: 0\n";
const char kUnregisterFailed[] = "unable to unregister global hotkey, status: 0\n";
const char kTypingKeyAlone[] = "单独一个打字键不能作为快捷键，请加上 Ctrl、Alt、Shift 或 Win";

const std::map<std::string, std::uint16_t>& KeyTable() {
  static const auto* table = [] {
    auto* t = new std::map<std::string, std::uint16_t>{
        {"numpad_0", 0x60},   {"backspace", 0x08}, {"tab", 0x09},         {"clear", 0x0C},
        {"enter", 0x0D},      {"shift", 0x10},     {"ctrl", 0x11},        {"alt", 0x12},
        {"pause", 0x13},      {"caps_lock", 0x14}, {"esc", 0x1B},         {"spacebar", 0x20},
        {"page_up", 0x21},    {"page_down", 0x22}, {"end", 0x23},         {"home", 0x24},
        {"left_arrow", 0x25}, {"up_arrow", 0x26},  {"right_arrow", 0x27}, {"down_arrow", 0x28},
        {"select", 0x29},     {"print", 0x2A},     {"execute", 0x2B},     {"print_screen", 0x2C},
        {"ins", 0x2D},        {"del", 0x2E},       {"help", 0x2F},
    };
    for (char c = '0'; c <= '9'; ++c) (*t)[std::string(1, c)] = static_cast<std::uint16_t>(c);
    for (char c = 'a'; c <= 'z'; ++c)
      (*t)[std::string(1, c)] = static_cast<std::uint16_t>(c - 'a' + 0x41);
    for (int n = 1; n <= 24; ++n)
      (*t)["f" + std::to_string(n)] = static_cast<std::uint16_t>(0x6F + n);
    return t;
  }();
  return *table;
}

}  // namespace

bool IsTypingKey(std::uint16_t vk) {
  return vk == 0x08 || vk == 0x09 || vk == 0x0D || (vk >= 0x10 && vk <= 0x12) || vk == 0x14 ||
         vk == 0x1B || (vk >= 0x20 && vk <= 0x28) || vk == 0x2D || vk == 0x2E ||
         (vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A) || (vk >= 0x60 && vk <= 0x6F) ||
         (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}

namespace {

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string out = "[";
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? " " : "") + names[i];
  return out + "]";
}

}  // namespace

Combo ToStandard(const std::string& hotkey) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  for (;;) {
    std::size_t plus = hotkey.find('+', start);
    if (plus == std::string::npos) {
      pieces.push_back(hotkey.substr(start));
      break;
    }
    pieces.push_back(hotkey.substr(start, plus - start));
    start = plus + 1;
  }
  Combo combo;
  combo.key = pieces.back();
  pieces.pop_back();
  combo.modifiers = std::move(pieces);
  return combo;
}

Combo ToLower(Combo combo) {
  combo.key = Lower(std::move(combo.key));
  for (auto& m : combo.modifiers) m = Lower(std::move(m));
  return combo;
}

std::uint16_t KeyCode(const std::string& name) {
  auto it = KeyTable().find(name);
  return it == KeyTable().end() ? 0 : it->second;
}

std::uint8_t ModifierBits(const std::vector<std::string>& names) {
  std::uint8_t bits = 0;
  for (const auto& n : names) {
    if (n == "ctrl" || n == "cmd")
      bits |= kModControl;
    else if (n == "shift")
      bits |= kModShift;
    else if (n == "alt")
      bits |= kModAlt;
  }
  return bits;
}

std::int64_t NowMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Requests from other threads wait in `pending` until the hotkey thread runs them
// between two messages; the tables below are touched only on that thread.
struct Registry::State {
  std::unique_ptr<Native> native;
  Clock clock;

  std::int64_t counter = 1;
  std::map<std::string, std::int64_t> nameToId;
  std::map<std::int64_t, std::string> idToName;
  // The combination each name is bound to, so a refused change can bind it again.
  std::map<std::string, Combo> boundCombos;
  // The combination as asked for, for the failure list.
  std::map<std::string, std::string> boundText;
  bool suspended = false;
  mutable std::mutex failuresMu;
  std::map<std::string, Failure> failures;
  Handler handler;
  std::int64_t lastId = 0;
  std::int64_t lastTime = 0;
  std::int64_t debounceMs = 500;

  std::mutex mu;
  std::condition_variable served;
  std::thread::id owner;
  bool bound = false;
  bool attached = false;
  bool stopped = false;
  struct Request {
    std::function<Error()> run;
    Error result;
    bool done = false;
  };
  std::deque<Request*> pending;

  bool OnOwner() {
    std::lock_guard lock(mu);
    return bound && owner == std::this_thread::get_id();
  }

  void EnsureAttached() {
    if (!attached) {
      native->Attach();
      attached = true;
    }
  }

  // Runs fn on the hotkey thread and returns its outcome.
  Error OnHotkeyThread(std::function<Error()> fn) {
    if (OnOwner()) {
      EnsureAttached();
      return fn();
    }
    Request req{std::move(fn)};
    std::unique_lock lock(mu);
    if (stopped) return Error("hotkey thread has stopped");
    pending.push_back(&req);
    lock.unlock();
    native->Wake();
    lock.lock();
    served.wait(lock, [&] { return req.done; });
    return req.result;
  }

  void ServePending() {
    for (;;) {
      std::unique_lock lock(mu);
      if (pending.empty()) return;
      Request* req = pending.front();
      pending.pop_front();
      lock.unlock();
      Error result = req->run();
      lock.lock();
      req->result = std::move(result);
      req->done = true;
      served.notify_all();
    }
  }

  void FailPending() {
    std::lock_guard lock(mu);
    stopped = true;
    for (Request* req : pending) {
      req->result = Error("hotkey thread has stopped");
      req->done = true;
    }
    pending.clear();
    served.notify_all();
  }

  Error registerHotkey(std::int64_t id, const std::string& key,
                       const std::vector<std::string>& modifiers) {
    log::Line(key, Joined(modifiers), id);
    std::uint16_t code = KeyCode(key);
    std::uint8_t bits = ModifierBits(modifiers);
    if (!native->RegisterGlobalHotkey(static_cast<std::int32_t>(id), code, bits)) {
      log::ErrLine("Failed to register global hotkey (error 0)");
      return Error(kRegisterFailed);
    }
    return {};
  }

  Error unregisterHotkey(std::int64_t id) {
    if (!native->UnregisterGlobalHotkey(static_cast<std::int32_t>(id))) {
      log::ErrLine("Failed to unregister global hotkey (error 0)");
      return Error(kUnregisterFailed);
    }
    return {};
  }

  void SetFailure(const std::string& name, std::optional<Failure> failure) {
    std::lock_guard lock(failuresMu);
    if (failure)
      failures[name] = std::move(*failure);
    else
      failures.erase(name);
  }

  // Why the OS refused combo for name.
  std::string RefusalReason(const std::string& name, const Combo& combo) const {
    if (KeyCode(combo.key) == 0) return "unknown";
    for (const auto& [other, bound] : boundCombos)
      if (other != name && bound == combo) return "same:" + other;
    return "busy";
  }

  // Binds (or, while suspended, only tries) combo under id.
  Error Grab(std::int64_t id, const Combo& combo) {
    Error err = registerHotkey(id, combo.key, combo.modifiers);
    if (!err && suspended) (void)unregisterHotkey(id);
    return err;
  }

  Error Unregister(const std::string& name) {
    SetFailure(name, std::nullopt);
    auto it = nameToId.find(name);
    if (it == nameToId.end()) return {};
    boundCombos.erase(name);
    boundText.erase(name);
    // While suspended nothing is held with the OS.
    return suspended ? Error() : unregisterHotkey(it->second);
  }

  Error Register(const std::string& name, Combo combo, const std::string& text) {
    combo = ToLower(std::move(combo));
    // Refused before anything is let go: the binding from before stays.
    if (ModifierBits(combo.modifiers) == 0 && IsTypingKey(KeyCode(combo.key))) {
      if (!boundCombos.count(name)) SetFailure(name, Failure{text, "typing"});
      return Error(kTypingKeyAlone);
    }
    std::int64_t id = counter;
    std::optional<Combo> previous;
    std::string previousText;
    if (auto old = boundCombos.find(name); old != boundCombos.end()) {
      previous = old->second;
      previousText = boundText[name];
    }
    if (auto it = nameToId.find(name); it != nameToId.end()) {
      id = it->second;
      (void)Unregister(name);
    }
    std::string reason = RefusalReason(name, combo);
    Error err = Grab(id, combo);
    std::string status = err ? err.message() : std::string("ok");
    if (!status.empty() && status.back() == '\n') status.pop_back();
    log::Line("register global hotkey (status " + status + ")");
    if (err) {
      // The user keeps a working key: the combination bound before goes back.
      if (previous && !Grab(id, *previous)) {
        boundCombos[name] = *previous;
        boundText[name] = previousText;
      } else {
        SetFailure(name, Failure{text, reason});
      }
      return err;
    }
    ++counter;
    nameToId[name] = id;
    idToName[id] = name;
    boundCombos[name] = std::move(combo);
    boundText[name] = text;
    SetFailure(name, std::nullopt);
    return {};
  }

  Error Suspend(bool on) {
    if (on == suspended) return {};
    suspended = on;
    if (on) {
      for (const auto& [name, combo] : boundCombos) (void)unregisterHotkey(nameToId[name]);
      return {};
    }
    for (auto it = boundCombos.begin(); it != boundCombos.end();) {
      if (!registerHotkey(nameToId[it->first], it->second.key, it->second.modifiers)) {
        ++it;
        continue;
      }
      // Taken by another program while the row was recording.
      SetFailure(it->first, Failure{boundText[it->first], "busy"});
      boundText.erase(it->first);
      it = boundCombos.erase(it);
    }
    return {};
  }
};

Registry::Registry(std::unique_ptr<Native> native, Clock clock) : s_(std::make_unique<State>()) {
  s_->native = std::move(native);
  s_->clock = std::move(clock);
  s_->lastTime = s_->clock();
}

Registry::~Registry() { s_->FailPending(); }

void Registry::BindThread() {
  {
    std::lock_guard lock(s_->mu);
    s_->owner = std::this_thread::get_id();
    s_->bound = true;
  }
  s_->EnsureAttached();
}

Error Registry::RegisterHotkey(const std::string& name, const std::string& hotkey,
                               const std::optional<std::vector<std::string>>& modifiers) {
  // An empty string is the page clearing the field: the name lets its key go.
  if (!modifiers && hotkey.empty()) return UnregisterHotkey(name);
  Combo combo = modifiers ? Combo{hotkey, *modifiers} : ToStandard(hotkey);
  std::string text = hotkey;
  if (modifiers) {
    text.clear();
    for (const auto& m : *modifiers) text += m + "+";
    text += hotkey;
  }
  return s_->OnHotkeyThread([&] { return s_->Register(name, combo, text); });
}

std::map<std::string, Registry::Failure> Registry::Failures() const {
  std::lock_guard lock(s_->failuresMu);
  return s_->failures;
}

Error Registry::Suspend(bool on) {
  return s_->OnHotkeyThread([&] { return s_->Suspend(on); });
}

Error Registry::UnregisterHotkey(const std::string& name) {
  return s_->OnHotkeyThread([&] { return s_->Unregister(name); });
}

void Registry::SetHandler(Handler handler) { s_->handler = std::move(handler); }

void Registry::ListenEvent() {
  s_->EnsureAttached();
  // Requests that came while the thread was waiting or registering go first.
  s_->ServePending();
  for (;;) {
    Message msg = s_->native->GetMessage();
    if (msg.kind == Message::kQuit) break;
    if (msg.kind == Message::kHotkey) {
      HandleHotkeyEvent(msg.id);
      std::fputs("handleHotkey", stderr);
      std::fflush(stderr);
    }
    // A wake-up may share the queue with hotkey messages; serve after each one.
    s_->ServePending();
  }
  s_->FailPending();
}

void Registry::HandleHotkeyEvent(std::int64_t id) {
  log::Line("Global hotkey pres2sed!", id);
  std::int64_t now = s_->clock();
  if (id == s_->lastId && now - s_->lastTime < s_->debounceMs) return;
  s_->lastId = id;
  s_->lastTime = s_->clock();
  if (s_->handler) {
    auto it = s_->idToName.find(id);
    s_->handler(it == s_->idToName.end() ? std::string() : it->second);
  }
}

void Registry::Quit() { s_->native->Quit(); }

std::optional<std::int64_t> Registry::IdOf(const std::string& name) const {
  auto it = s_->nameToId.find(name);
  if (it == s_->nameToId.end()) return std::nullopt;
  return it->second;
}

std::int64_t Registry::NextId() const { return s_->counter; }

Registry& Default() {
  static Registry* registry = new Registry(NewNative());
  return *registry;
}

Error RegisterHotkey(const std::string& name, const std::string& keys) {
  return Default().RegisterHotkey(name, keys);
}

Error RegisterHotkey(const std::string& name, const std::string& keys,
                     const std::vector<std::string>& modifiers) {
  return Default().RegisterHotkey(name, keys, modifiers);
}

Error UnregisterHotkey(const std::string& name) { return Default().UnregisterHotkey(name); }

}  // namespace vesk::hotkey
