#pragma once
// Global hotkeys: the hotkey string syntax, the registrations under their names,
// and the hand-off of every registration to the hotkey thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/error.h"

namespace vesk::hotkey {

// Registers or re-registers the hotkey under name (a hotkey member key such as
// "translate"); when the new combination is refused, the one bound before stays
// bound. An empty keys string releases the name. Runs on the hotkey thread; the
// caller waits for the outcome.
Error RegisterHotkey(const std::string& name, const std::string& keys);
// The same with the modifier names given apart: keys is then the key name alone.
Error RegisterHotkey(const std::string& name, const std::string& keys,
                     const std::vector<std::string>& modifiers);
// Releases a registered name; no error for a name never registered.
Error UnregisterHotkey(const std::string& name);

// A key combination: the key name and the modifier names in written order.
struct Combo {
  std::string key;
  std::vector<std::string> modifiers;
  bool operator==(const Combo&) const = default;
};

// Splits at every "+" (blanks kept, empty pieces kept): the last piece is the key.
Combo ToStandard(const std::string& hotkey);
Combo ToLower(Combo combo);

// Modifier bits of the OS hotkey interface.
inline constexpr std::uint8_t kModAlt = 1;
inline constexpr std::uint8_t kModControl = 2;
inline constexpr std::uint8_t kModShift = 4;
inline constexpr std::uint8_t kModWin = 8;

// Windows virtual-key code of a lower-case key name; 0 when the name is not known.
std::uint16_t KeyCode(const std::string& name);
// Keys pressed while typing (letters, digits, blanks, editing and paging keys, the
// number pad, punctuation, modifier keys): taken globally without a modifier they
// stop working in every other program, so such a hotkey is refused. Function keys
// and the like may stand alone.
bool IsTypingKey(std::uint16_t vk);
// The OR of the bits of the lower-case modifier names; unknown names add nothing.
std::uint8_t ModifierBits(const std::vector<std::string>& names);

// What the hotkey thread's queue delivered.
struct Message {
  enum Kind { kQuit, kHotkey, kWake, kOther };
  Kind kind = kOther;
  std::int32_t id = 0;  // for kHotkey
};

// The OS hotkey facility. Every call except Wake and Quit comes from the hotkey
// thread, Attach first of all.
class Native {
 public:
  virtual ~Native() = default;
  // Binds the facility to the calling thread (its message queue, its connection).
  virtual void Attach() = 0;
  // True when the OS accepted the registration of (virtual-key code, modifier bits).
  virtual bool RegisterGlobalHotkey(std::int32_t id, std::uint16_t vk, std::uint8_t modifiers) = 0;
  virtual bool UnregisterGlobalHotkey(std::int32_t id) = 0;
  // Blocks until the next message.
  virtual Message GetMessage() = 0;
  // From any thread: GetMessage returns kWake soon (kQuit after Quit).
  virtual void Wake() = 0;
  virtual void Quit() = 0;
};

// The native facility of this platform.
std::unique_ptr<Native> NewNative();

using Handler = std::function<void(const std::string& name)>;
// Milliseconds since the Unix epoch.
using Clock = std::function<std::int64_t()>;
std::int64_t NowMillis();

// One set of registrations on one hotkey thread: the name and id tables, the
// handler, the debounce. The process-wide instance serves the functions above;
// tests build their own over a fake Native and clock.
class Registry {
 public:
  explicit Registry(std::unique_ptr<Native> native, Clock clock = NowMillis);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // Makes the calling thread the hotkey thread. Requests from other threads made
  // before or after wait until this thread serves them in ListenEvent.
  void BindThread();

  // With modifiers absent, key and modifiers come from hotkey; otherwise hotkey is the key.
  Error RegisterHotkey(const std::string& name, const std::string& hotkey,
                       const std::optional<std::vector<std::string>>& modifiers = std::nullopt);
  Error UnregisterHotkey(const std::string& name);

  // A name whose binding is not working: the combination as it was asked for and
  // why ("busy": the OS refused it, another program most likely holds it;
  // "same:<name>": another name has it; "unknown": no such key; "typing": a typing
  // key alone). A name leaves the list once a combination is bound or released.
  struct Failure {
    std::string keys;
    std::string reason;
    bool operator==(const Failure&) const = default;
  };
  // From any thread.
  std::map<std::string, Failure> Failures() const;

  // While suspended (a settings row is recording a combination) no binding is held,
  // so every press reaches the focused window. A registration meanwhile is tried
  // with the OS and let go again; resuming binds everything again, and a binding
  // that another program took meanwhile becomes a failure.
  Error Suspend(bool on);

  // Installed by the start-up task just before the loop.
  void SetHandler(Handler handler);
  // The message loop of the hotkey thread; returns on the quit message, after which
  // requests fail.
  void ListenEvent();
  // Debounce and dispatch of one hotkey message (the loop calls it).
  void HandleHotkeyEvent(std::int64_t id);

  // Ends ListenEvent (tests, never the product).
  void Quit();

  // Table look-ups for diagnostics and tests; only safe on the hotkey thread or
  // while no loop runs.
  std::optional<std::int64_t> IdOf(const std::string& name) const;
  std::int64_t NextId() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The process-wide registry over NewNative().
Registry& Default();

}  // namespace vesk::hotkey
