// The hotkey string syntax, the tables, the registration rules and the loop,
// over a fake OS facility and a fake clock.
#include "backend/pkg/hotkey/hotkey.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "desktop/support/input_fakes.h"

namespace vesk::hotkey {
namespace {

using input_testing::FakeHotkeyNative;
using input_testing::HotkeyOs;

// The piece after the last plus becomes the key and the pieces before it become the modifiers, in
// order. Nothing is trimmed or dropped, so "Ctrl++P" keeps an empty modifier and "+" gives an
// empty key with one empty modifier.
TEST(HotkeyParse, SplitsAtEveryPlusKeepingBlanksAndCase) {
  struct Case {
    std::string in;
    Combo standard;
  } cases[] = {
      {"Ctrl+Shift+P", {"P", {"Ctrl", "Shift"}}},
      {"P", {"P", {}}},
      {"", {"", {}}},
      {"Ctrl + P", {" P", {"Ctrl "}}},
      {"Ctrl++P", {"P", {"Ctrl", ""}}},
      {"Ctrl+", {"", {"Ctrl"}}},
      {"+", {"", {""}}},
  };
  for (const auto& c : cases) EXPECT_EQ(ToStandard(c.in), c.standard) << c.in;
  // Lower-casing is a step apart from splitting, and it covers the key and the modifiers. The
  // tables need it, because they are keyed by lower-case names.
  EXPECT_EQ(ToLower({"P", {"CTRL", "Shift"}}), (Combo{"p", {"ctrl", "shift"}}));
}

// Code 0 stands for a name the table does not hold, so a lookup reports a miss without an error.
TEST(HotkeyParse, KeyTableHoldsItsNamesAndNothingElse) {
  std::pair<const char*, std::uint16_t> known[] = {
      {"0", 0x30},
      {"9", 0x39},
      {"a", 0x41},
      {"p", 0x50},
      {"z", 0x5A},
      {"numpad_0", 0x60},
      {"backspace", 0x08},
      {"tab", 0x09},
      {"clear", 0x0C},
      {"enter", 0x0D},
      {"shift", 0x10},
      {"ctrl", 0x11},
      {"alt", 0x12},
      {"pause", 0x13},
      {"caps_lock", 0x14},
      {"esc", 0x1B},
      {"spacebar", 0x20},
      {"page_up", 0x21},
      {"page_down", 0x22},
      {"end", 0x23},
      {"home", 0x24},
      {"left_arrow", 0x25},
      {"up_arrow", 0x26},
      {"right_arrow", 0x27},
      {"down_arrow", 0x28},
      {"select", 0x29},
      {"print", 0x2A},
      {"execute", 0x2B},
      {"print_screen", 0x2C},
      {"ins", 0x2D},
      {"del", 0x2E},
      {"help", 0x2F},
      {"f1", 0x70},
      {"f12", 0x7B},
      {"f24", 0x87},
  };
  for (auto [name, code] : known) EXPECT_EQ(KeyCode(name), code) << name;
  // A digit's code is its own character code.
  for (char c = '0'; c <= '9'; ++c) EXPECT_EQ(KeyCode(std::string(1, c)), c);
  // Letters are looked up in lower case but numbered from 0x41, so 'p', 15 places after 'a', gives
  // 0x41 + 15 = 0x50.
  for (char c = 'a'; c <= 'z'; ++c) EXPECT_EQ(KeyCode(std::string(1, c)), c - 'a' + 0x41);
  // The match is exact: case, blanks and near names all miss. "cmd" is a modifier name only, and
  // "win" is in neither table.
  for (const char* unknown :
       {"f0", "f25", "F1", "P", "numpad_1", "space", "+", "-", "", " p", "cmd", "win"})
    EXPECT_EQ(KeyCode(unknown), 0) << unknown;
}

// The bits are combined with OR: alt 1, ctrl 2, shift 4. "cmd" shares ctrl's bit, so "cmd" with
// "ctrl" stays 2 and does not add up to 4. A name that is not matched exactly, such as "ctrl " or
// "Ctrl", adds nothing.
TEST(HotkeyParse, ModifierBits) {
  struct Case {
    std::vector<std::string> names;
    std::uint8_t bits;
  } cases[] = {
      {{"ctrl"}, 2},          {{"cmd"}, 2},
      {{"shift"}, 4},         {{"alt"}, 1},
      {{"ctrl", "shift"}, 6}, {{"cmd", "ctrl"}, 2},
      {{"win"}, 0},           {{"ctrl "}, 0},
      {{"Ctrl"}, 0},          {{"alt", "ctrl", "shift"}, 7},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ModifierBits(c.names), c.bits) << ::testing::PrintToString(c.names);
}

// A registry on a thread of its own, like the product's hotkey thread.
class HotkeyThread {
 public:
  // Only builds the registry. No thread runs until Start, which lets a test make a request before
  // the loop exists.
  explicit HotkeyThread(std::shared_ptr<HotkeyOs> os, Clock clock = NowMillis)
      : registry(std::make_unique<FakeHotkeyNative>(os), std::move(clock)) {}
  // Stops the loop while the registry still exists. Destroying a std::thread that is still
  // joinable would end the process.
  ~HotkeyThread() { Stop(); }

  // Returns once the new thread has bound itself to the registry, so the id is filled in by then.
  // The handler is captured by value because the thread outlives this call.
  void Start(Handler handler = nullptr) {
    std::promise<std::thread::id> bound;
    thread_ = std::thread([this, handler, &bound] {
      registry.BindThread();
      bound.set_value(std::this_thread::get_id());
      // Set on the loop's own thread before the loop starts, so the first press it delivers
      // already finds the handler.
      registry.SetHandler(handler);
      registry.ListenEvent();
    });
    id = bound.get_future().get();
  }
  // Can be called more than once: after the join the thread is no longer joinable, so the
  // destructor's call does nothing. Quit has to come first, or the join would wait for a loop
  // nobody ended.
  void Stop() {
    if (thread_.joinable()) {
      registry.Quit();
      thread_.join();
    }
  }

  Registry registry;
  std::thread::id id;

 private:
  std::thread thread_;
};

// An unknown key or modifier name is not an error at this level: its code 0 is passed on and the
// OS decides. "Ctrl + P" splits into "Ctrl " and " P", both unknown, hence 0 and 0. In
// "Ctrl+Shift" the last piece is the key, so shift is sent as key 0x10 with only ctrl's bit.
TEST(HotkeyRegistry, RegistersWhatTheStringSays) {
  struct Case {
    std::string hotkey;
    std::uint16_t vk;
    std::uint8_t mods;
  } cases[] = {
      {"Ctrl+Shift+P", 0x50, 6}, {"ctrl+shift+p", 0x50, 6}, {"CTRL+SHIFT+P", 0x50, 6},
      {"Cmd+Shift+P", 0x50, 6},  {"F7", 0x76, 0},           {"Alt+F1", 0x70, 1},
      {"Alt+F25", 0, 1},         {"Ctrl + P", 0, 0},        {"Ctrl+Shift", 0x10, 2},
  };
  for (const auto& c : cases) {
    // A fresh OS and registry for each row, so that the id is 1 every time and exactly one call is
    // recorded.
    auto os = std::make_shared<HotkeyOs>();
    Registry registry(std::make_unique<FakeHotkeyNative>(os));
    registry.BindThread();
    // An Error tests true when it holds a failure, so EXPECT_FALSE means the registration worked.
    EXPECT_FALSE(registry.RegisterHotkey("translate", c.hotkey)) << c.hotkey;
    auto calls = os->Calls();
    ASSERT_EQ(calls.size(), 1u) << c.hotkey;
    EXPECT_EQ(calls[0].vk, c.vk) << c.hotkey;
    EXPECT_EQ(calls[0].mods, c.mods) << c.hotkey;
    EXPECT_EQ(calls[0].id, 1) << c.hotkey;
  }
}

// The check looks at the key when no modifier comes with it, and it runs before the OS is asked.
// "Shift" alone is refused too, while "Ctrl+Shift" passes because it has a modifier.
TEST(HotkeyRegistry, ATypingKeyAloneIsRefusedAndTheOldBindingStays) {
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os));
  registry.BindThread();
  ASSERT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Q"));
  const char* alone[] = {"P",   "q",   "5",          "spacebar", "enter",    "tab",  "backspace",
                         "del", "esc", "left_arrow", "home",     "numpad_0", "Shift"};
  for (const char* key : alone) {
    Error err = registry.RegisterHotkey("translate", key);
    ASSERT_TRUE(err) << key;
    EXPECT_EQ(err.message(), "单独一个打字键不能作为快捷键，请加上 Ctrl、Alt、Shift 或 Win");
    // An explicit empty modifier list counts as no modifier, so this form cannot be used to get
    // round the rule.
    err = registry.RegisterHotkey("ocr", key, std::vector<std::string>{});
    EXPECT_TRUE(err) << key;
  }
  // None of them reached the OS, and Ctrl+Q was not let go.
  EXPECT_EQ(os->Calls().size(), 1u);
  EXPECT_EQ(os->IdFor(0x51, kModControl), 1);
  // These keys type nothing, so they may stand alone. Each turn rebinds "ocr" from the key before
  // it.
  for (const char* key : {"F1", "f12", "F24", "pause", "print_screen"})
    EXPECT_FALSE(registry.RegisterHotkey("ocr", key)) << key;
  // A modifier given in the separate list satisfies the rule just as one in the string does.
  EXPECT_FALSE(registry.RegisterHotkey("pronounce", "p", std::vector<std::string>{"alt"}));
}

// With a separate list the key string is one name, whatever pluses it holds. Both parts are still
// lower-cased before the lookup, so "ALT" gives bit 1.
TEST(HotkeyRegistry, SeparateModifierListTakesTheKeyUnsplit) {
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os));
  registry.BindThread();
  EXPECT_FALSE(registry.RegisterHotkey("translate", "p", std::vector<std::string>{"ctrl"}));
  EXPECT_FALSE(registry.RegisterHotkey("ocr", "Q+W", std::vector<std::string>{"ALT"}));
  auto calls = os->Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].vk, 0x50);
  EXPECT_EQ(calls[0].mods, 2);
  // "q+w" is one unknown key name, the modifier is lower-cased.
  EXPECT_EQ(calls[1].vk, 0);
  EXPECT_EQ(calls[1].mods, 1);
}

// Ids start at 1 and belong to the name, not to the combination. The counter behind NextId moves
// on each successful binding, including a rebinding that keeps its old id, so it can run ahead of
// the ids in use.
TEST(HotkeyRegistry, IdsAreKeptAcrossReRegistrationAndFailuresTakeNone) {
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os));
  registry.BindThread();
  // The entries are a key code and modifier bits, the same pair the registry passes to the OS.
  os->takenElsewhere.insert({0x51, 1});  // Alt+Q held by another program

  EXPECT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Shift+P"));
  Error refused = registry.RegisterHotkey("ocr", "Alt+Q");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused.message(), "unable to register global hotkey, status: 0\n");
  // A name whose first registration fails gets no id at all, so "pronounce" takes 2 and the
  // counter stands at 3.
  EXPECT_FALSE(registry.IdOf("ocr"));
  EXPECT_FALSE(registry.RegisterHotkey("pronounce", "Alt+W"));
  EXPECT_EQ(registry.IdOf("translate"), 1);
  EXPECT_EQ(registry.IdOf("pronounce"), 2);
  EXPECT_EQ(registry.NextId(), 3);

  // Re-registration keeps the id, releases the old combination, still moves the counter.
  EXPECT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Alt+T"));
  EXPECT_EQ(registry.IdOf("translate"), 1);
  EXPECT_EQ(registry.NextId(), 4);
  // IdFor gives 0 for a combination nobody holds here. 6 is ctrl and shift (2 + 4), 3 is alt and
  // ctrl (1 + 2).
  EXPECT_EQ(os->IdFor(0x50, 6), 0);
  EXPECT_EQ(os->IdFor(0x54, 3), 1);

  // Onto a combination another program holds: the error, and the old combination stays bound.
  os->takenElsewhere.insert({0x55, 2});
  Error err = registry.RegisterHotkey("translate", "Ctrl+U");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "unable to register global hotkey, status: 0\n");
  EXPECT_EQ(os->IdFor(0x54, 3), 1);
  EXPECT_EQ(os->IdFor(0x55, 2), 0);
  EXPECT_EQ(registry.IdOf("translate"), 1);
  // The refused change did not move the counter, which stays at 4 until the next success makes it
  // 5.
  EXPECT_EQ(registry.NextId(), 4);

  EXPECT_FALSE(registry.RegisterHotkey("translate", "Ctrl+J"));
  EXPECT_EQ(os->IdFor(0x54, 3), 0);
  EXPECT_EQ(os->IdFor(0x4A, 2), 1);
  EXPECT_EQ(registry.NextId(), 5);

  // An empty string releases the name; a released name has nothing to bring back.
  EXPECT_FALSE(registry.RegisterHotkey("translate", ""));
  EXPECT_EQ(os->IdFor(0x4A, 2), 0);
  // Releasing a name that has an id but no binding is an error, unlike releasing a name that was
  // never registered, which is accepted below.
  Error again = registry.UnregisterHotkey("translate");
  ASSERT_TRUE(again);
  EXPECT_EQ(again.message(), "unable to unregister global hotkey, status: 0\n");
  // Ctrl+U is still held elsewhere, so this fails. Since the name was released, the failure must
  // not restore Ctrl+J as it would for a working binding.
  ASSERT_TRUE(registry.RegisterHotkey("translate", "Ctrl+U"));
  EXPECT_EQ(os->IdFor(0x4A, 2), 0);
  EXPECT_FALSE(registry.UnregisterHotkey("never"));
  // The id survives the release and the failed attempt, ready for the next binding of this name.
  EXPECT_EQ(registry.IdOf("translate"), 1);
}

// What the settings page and the home page are told about bindings that do not work.
TEST(HotkeyRegistry, FailuresNameTheCombinationAndWhyUntilABindingWorks) {
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os));
  registry.BindThread();
  os->takenElsewhere.insert({0x50, 6});  // Ctrl+Shift+P held by another program
  using F = Registry::Failure;

  EXPECT_TRUE(registry.RegisterHotkey("translate", "Ctrl+Shift+P"));
  EXPECT_FALSE(registry.RegisterHotkey("ocr", "Alt+Q"));
  // Clashes are found regardless of case: "alt+q" meets the "Alt+Q" of "ocr". The reported text
  // keeps the caller's lower case.
  EXPECT_TRUE(registry.RegisterHotkey("screen", "alt+q"));
  EXPECT_TRUE(registry.RegisterHotkey("runPause", "p"));
  // The list form is reported as one string, modifiers first and joined with pluses, so it reads
  // like the other form.
  EXPECT_TRUE(registry.RegisterHotkey("showWindow", "P", std::vector<std::string>{"Ctrl", "Shift"}));
  std::map<std::string, F> expected = {{"translate", {"Ctrl+Shift+P", "busy"}},
                                       {"screen", {"alt+q", "same:ocr"}},
                                       {"runPause", {"p", "typing"}},
                                       {"showWindow", {"Ctrl+Shift+P", "busy"}}};
  EXPECT_EQ(registry.Failures(), expected);

  // A refused change of a working binding keeps it working: no failure.
  EXPECT_TRUE(registry.RegisterHotkey("ocr", "Ctrl+Shift+P"));
  EXPECT_EQ(registry.Failures().count("ocr"), 0u);
  // Bound at last, or released: off the list.
  EXPECT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Alt+P"));
  // "screen" never got a binding, yet the empty string still clears its failure and is no error.
  EXPECT_FALSE(registry.RegisterHotkey("screen", ""));
  expected.erase("translate");
  expected.erase("screen");
  EXPECT_EQ(registry.Failures(), expected);
}

// While suspended, the registry lets go of the combinations at the OS but remembers which name
// wants which. Resuming binds from that memory, so changes made in between take effect then.
TEST(HotkeyRegistry, SuspendedNothingIsHeldAndResumingBindsAgain) {
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os));
  registry.BindThread();
  ASSERT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Shift+P"));
  ASSERT_FALSE(registry.RegisterHotkey("screen", "Ctrl+Shift+U"));
  ASSERT_FALSE(registry.RegisterHotkey("ocr", "Alt+O"));

  ASSERT_FALSE(registry.Suspend(true));
  EXPECT_EQ(os->IdFor(0x50, 6), 0);
  EXPECT_EQ(os->IdFor(0x55, 6), 0);
  // Recorded meanwhile: tried with the OS and let go; a refusal still keeps the old one.
  EXPECT_FALSE(registry.RegisterHotkey("screen", "Ctrl+Shift+S"));
  EXPECT_EQ(os->IdFor(0x53, 6), 0);
  os->takenElsewhere.insert({0x4B, 2});
  // Ctrl+K is refused, so "translate" goes on remembering Ctrl+Shift+P, which is what the resume
  // will try.
  EXPECT_TRUE(registry.RegisterHotkey("translate", "Ctrl+K"));
  // Released while suspended, so the resume must not bring Alt+O back; 0x4F below is its key.
  EXPECT_FALSE(registry.RegisterHotkey("ocr", ""));
  // Another program takes Ctrl+Shift+P while the row records.
  os->takenElsewhere.insert({0x50, 6});
  // The loss of Ctrl+Shift+P shows only when the resume asks for it. The refused Ctrl+K is not
  // listed either, as the earlier choice was kept.
  EXPECT_TRUE(registry.Failures().empty());

  // Resuming reports success even though one combination could not be bound again. That one is
  // found in Failures, and the others are bound regardless.
  ASSERT_FALSE(registry.Suspend(false));
  EXPECT_EQ(os->IdFor(0x53, 6), registry.IdOf("screen"));
  EXPECT_EQ(os->IdFor(0x4F, 1), 0);
  std::map<std::string, Registry::Failure> expected = {{"translate", {"Ctrl+Shift+P", "busy"}}};
  EXPECT_EQ(registry.Failures(), expected);
  EXPECT_FALSE(registry.Suspend(false)) << "resuming twice changes nothing";
}

// Callers block until the hotkey thread has carried out their request, so the fake should record
// that thread for each call, whoever asked.
TEST(HotkeyRegistry, RequestsFromOtherThreadsRunOnTheHotkeyThread) {
  auto os = std::make_shared<HotkeyOs>();
  HotkeyThread hk(os);
  // Made before the loop runs (the first seconds after start-up): it waits and is served.
  auto early = std::async(std::launch::async,
                          [&] { return hk.registry.RegisterHotkey("translate", "Ctrl+Shift+P"); });
  hk.Start();
  // Waiting for this one first gives "translate" id 1 before the four racing requests begin.
  EXPECT_FALSE(early.get());

  // The four requests overlap and may be served in any order, so who gets which id is open. The
  // test therefore compares the ids as a set: 1 to 5, none doubled or skipped.
  std::vector<std::future<Error>> later;
  const char* names[] = {"ocr", "screen", "showWindow", "runPause"};
  const char* keys[] = {"Alt+1", "Alt+2", "Alt+3", "Alt+4"};
  for (int i = 0; i < 4; ++i)
    later.push_back(std::async(std::launch::async,
                               [&, i] { return hk.registry.RegisterHotkey(names[i], keys[i]); }));
  for (auto& f : later) EXPECT_FALSE(f.get());
  hk.Stop();

  auto calls = os->Calls();
  ASSERT_EQ(calls.size(), 5u);
  std::set<std::int32_t> ids;
  for (const auto& c : calls) {
    EXPECT_EQ(c.thread, hk.id);
    ids.insert(c.id);
  }
  EXPECT_EQ(ids, (std::set<std::int32_t>{1, 2, 3, 4, 5}));
  // After the loop has ended a request fails instead of waiting for ever.
  EXPECT_TRUE(hk.registry.RegisterHotkey("pronounce", "Alt+5"));
}

// A press is dropped when it has the same id as the last accepted one and comes less than 500 ms
// after it. Both the id and the time change only on acceptance. So id 1 passes at 800, because id
// 2 was accepted at 700, then 1299 is 499 ms later and dropped, and 1300 is exactly 500 and
// passes.
TEST(HotkeyRegistry, RepeatsWithin500msOfTheLastAcceptedPressAreIgnored) {
  std::atomic<std::int64_t> now{1'000'000};
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os), [&] { return now.load(); });
  registry.BindThread();
  ASSERT_FALSE(registry.RegisterHotkey("translate", "Ctrl+Shift+P"));
  ASSERT_FALSE(registry.RegisterHotkey("pronounce", "Alt+Q"));
  std::vector<std::string> handled;
  registry.SetHandler([&](const std::string& name) { handled.push_back(name); });

  struct Step {
    std::int64_t at;  // ms after the start
    std::int64_t id;
    bool accepted;
  } steps[] = {
      {0, 1, true},      // first press
      {300, 1, false},   // repeat within 500 ms
      {450, 1, false},   // ignored presses do not move the reference
      {600, 1, true},    // 600 ms after the accepted one
      {700, 2, true},    // another hotkey 100 ms later
      {800, 1, true},    // the last accepted press was the other id
      {1299, 1, false},  // 499 ms
      {1300, 1, true},   // exactly 500 ms
      {1400, 9, true},   // an id nobody registered: the handler gets the empty name
  };
  std::vector<std::string> expected;
  for (const auto& s : steps) {
    now = 1'000'000 + s.at;
    registry.HandleHotkeyEvent(s.id);
    if (s.accepted) expected.push_back(s.id == 1 ? "translate" : s.id == 2 ? "pronounce" : "");
    // Comparing the whole list after each step shows a missing or extra call at the step that
    // caused it.
    EXPECT_EQ(handled, expected) << "at " << s.at;
  }
}

// A new registry starts as if id 0 had been accepted at the moment it was built. Ten milliseconds
// later id 0 is therefore a repeat, while id 1 differs from the last id and goes through.
TEST(HotkeyRegistry, FirstPressRightAfterLoadIsDebouncedOnlyForIdZero) {
  std::int64_t now = 5'000;
  auto os = std::make_shared<HotkeyOs>();
  Registry registry(std::make_unique<FakeHotkeyNative>(os), [&] { return now; });
  int calls = 0;
  registry.SetHandler([&](const std::string&) { ++calls; });
  now += 10;
  registry.HandleHotkeyEvent(0);
  EXPECT_EQ(calls, 0);
  registry.HandleHotkeyEvent(1);
  EXPECT_EQ(calls, 1);
}

TEST(HotkeyRegistry, LoopHandsPressesToTheHandlerAndServesRequestsBetweenThem) {
  std::atomic<std::int64_t> now{1'000'000};
  auto os = std::make_shared<HotkeyOs>();
  HotkeyThread hk(os, [&] { return now.load(); });
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<std::string, std::thread::id>> seen;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> entered;
  std::atomic<bool> first{true};
  hk.Start([&](const std::string& name) {
    if (name == "translate") {
      // The handler runs for "translate" twice, and setting a promise a second time throws, so
      // only the first run signals.
      if (first.exchange(false)) entered.set_value();
      // A shared future stays ready once released, so the second press passes straight through.
      released.wait();  // a slow handler, like the 500 ms pause
    }
    // Taken only after the wait, so a held-up handler does not hold the mutex.
    std::lock_guard lock(mu);
    seen.emplace_back(name, std::this_thread::get_id());
    cv.notify_all();
  });
  ASSERT_FALSE(hk.registry.RegisterHotkey("translate", "Ctrl+Shift+P"));
  os->Press(0x50, 6);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);

  // A replacement asked for while the handler runs waits for it to return.
  auto replaced = std::async(std::launch::async,
                             [&] { return hk.registry.RegisterHotkey("translate", "Ctrl+Alt+T"); });
  // The handler runs on the loop's thread, so the loop cannot serve the request until it returns.
  // The timeout shows that the caller is still waiting.
  EXPECT_EQ(replaced.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  EXPECT_FALSE(replaced.get());

  // The replacement keeps id 1, so without moving the clock the next press would count as a repeat
  // and be dropped.
  now += 1000;
  os->Press(0x50, 6);  // the old combination no longer fires
  os->Press(0x54, 3);
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= 2; }));
  }
  // Joining the loop first means nothing writes to the list any more, so it can be read below
  // without the lock.
  hk.Stop();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].first, "translate");
  EXPECT_EQ(seen[1].first, "translate");
  EXPECT_EQ(seen[0].second, hk.id);
}

}  // namespace
}  // namespace vesk::hotkey
