// CopyUntilValue over a scripted clipboard, and the text form the clipboard hands out.
#include "backend/pkg/pasteboard/pasteboard.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "backend/common/native.h"
#include "desktop/support/input_fakes.h"

namespace vesk::pasteboard {
namespace {

using input_testing::ScriptedClipboard;
using namespace std::chrono_literals;

// A Copier with its key press and its sleep replaced by recorders, so a test can count waits
// without spending the time. The callbacks hold this object's address, so it has to stay where it
// was built. The copier comes last because it is built on the clipboard above it.
struct Capture {
  ScriptedClipboard clipboard;
  std::vector<std::chrono::nanoseconds> sleeps;
  int presses = 0;
  std::function<void()> onPress;
  Copier copier{clipboard,
                [this] {
                  ++presses;
                  // Calling an empty std::function throws; leaving it unset plays an application
                  // that ignores the press.
                  if (onPress) onPress();
                },
                [this](std::chrono::nanoseconds d) { sleeps.push_back(d); }};

  explicit Capture(std::string initial) : clipboard(std::move(initial)) {}
};

// One wait goes before each read after the press. Seven of 50 ms and a last one of 200 ns bound a
// fruitless capture at about 350 ms of sleeping.
const std::vector<std::chrono::nanoseconds> kAllEightWaits = {50ms, 50ms, 50ms, 50ms,
                                                              50ms, 50ms, 50ms, 200ns};

// The clipboard is read once before the press to learn what must be put back. Here the first read
// after the press already finds new text, so one wait is enough. The only write is the restore of
// "A".
TEST(CopyUntilValue, ApplicationCopiesAtOnce) {
  Capture c("A");
  c.onPress = [&] { c.clipboard.ChangeAfterReads(1, "B"); };
  EXPECT_EQ(c.copier.CopyUntilValue(), "B");
  EXPECT_EQ(c.presses, 1);
  EXPECT_EQ(c.sleeps, (std::vector<std::chrono::nanoseconds>{50ms}));
  EXPECT_EQ(c.copier.LastCopied(), "B");
  EXPECT_EQ(c.clipboard.Writes(), std::vector<std::string>{"A"});
  EXPECT_EQ(c.clipboard.Text(), "A");
}

// The text that arrives at the last read still counts, and the old text is still put back.
TEST(CopyUntilValue, SlowApplicationIsWaitedForUpToTheLastRead) {
  Capture c("A");
  c.clipboard.ChangeAfterReads(8, "B");  // shows up only at the eighth read after the press
  EXPECT_EQ(c.copier.CopyUntilValue(), "B");
  EXPECT_EQ(c.sleeps, kAllEightWaits);
  EXPECT_EQ(c.clipboard.Text(), "A");
}

// A copy is recognised by the text changing, so a selection equal to the clipboard looks the same
// as no copy at all. Both use up the waits and make nine reads, one before the press and eight
// after it.
TEST(CopyUntilValue, NothingNewGivesTheEmptyTextAfterEightReads) {
  struct Case {
    const char* what;
    std::string clipboard;
    std::string selection;  // what the application copies; empty: ignores Ctrl+C
  } cases[] = {
      {"nothing selected", "A", ""},
      {"selection equals the clipboard", "A", "A"},
  };
  for (const auto& k : cases) {
    Capture c(k.clipboard);
    if (!k.selection.empty()) c.onPress = [&] { c.clipboard.Put(k.selection); };
    EXPECT_EQ(c.copier.CopyUntilValue(), "") << k.what;
    EXPECT_EQ(c.sleeps, kAllEightWaits) << k.what;
    EXPECT_EQ(c.clipboard.Reads(), 9) << k.what;
    EXPECT_EQ(c.copier.LastCopied(), "") << k.what;
    EXPECT_EQ(c.clipboard.Text(), k.clipboard) << k.what;
  }
}

// A read that times out differs from one that finds nothing new: it stops the capture instead of
// going on to the next wait. What happens to the clipboard depends on whether the earlier text was
// already known.
TEST(CopyUntilValue, AnOwnerThatDoesNotAnswerEndsTheCaptureAtOnce) {
  // Before the press: nothing is known to put back, so nothing is pressed or written.
  Capture before("A");
  // Reads are numbered from 0, and read 0 is the one before the press.
  before.clipboard.TimeOutAtRead(0);
  EXPECT_EQ(before.copier.CopyUntilValue(), "");
  EXPECT_EQ(before.presses, 0);
  EXPECT_EQ(before.clipboard.Reads(), 1);
  EXPECT_TRUE(before.clipboard.Writes().empty());

  // After it: no further read, and the earlier text goes back.
  Capture after("A");
  // Read 3 is the third after the press, which gives four reads and three waits. The "B" planned
  // for later is never reached.
  after.clipboard.TimeOutAtRead(3);
  after.clipboard.ChangeAfterReads(6, "B");
  EXPECT_EQ(after.copier.CopyUntilValue(), "");
  EXPECT_EQ(after.clipboard.Reads(), 4);
  EXPECT_EQ(after.sleeps.size(), 3u);
  EXPECT_EQ(after.clipboard.Writes(), std::vector<std::string>{"A"});
}

// Text equal to the last copied one may be a leftover, so it does not end the waiting early. It is
// still accepted after the last read, because it differs from what the clipboard held before the
// press.
TEST(CopyUntilValue, EmptyClipboardAndTheSameSelectionAsLastTime) {
  Capture c("");
  c.onPress = [&] { c.clipboard.Put("B"); };
  EXPECT_EQ(c.copier.CopyUntilValue(), "B");
  // The restore leaves the clipboard empty; the same selection is copied again.
  EXPECT_EQ(c.clipboard.Text(), "");
  // Keeps the first call's single wait out of the count for the second.
  c.sleeps.clear();
  EXPECT_EQ(c.copier.CopyUntilValue(), "B");
  EXPECT_EQ(c.sleeps, kAllEightWaits) << "B is the last copied text, so no read stops early";
  EXPECT_EQ(c.clipboard.Writes(), (std::vector<std::string>{"", ""}));
}

// If two calls overlapped, one could save the other's copy as the earlier text and restore that,
// leaving something other than "A". Four different results show that each call got its own copy.
TEST(CopyUntilValue, OverlappingCallsRunOneAfterTheOther) {
  ScriptedClipboard clipboard("A");
  // Slow reads widen the window in which an overlap would show.
  clipboard.SetReadDelay(2ms);
  std::atomic<int> next{0};
  Copier copier(
      clipboard, [&] { clipboard.Put("copy" + std::to_string(++next)); },
      [](std::chrono::nanoseconds) { std::this_thread::sleep_for(1ms); });
  std::vector<std::future<std::string>> calls;
  for (int i = 0; i < 4; ++i)
    calls.push_back(std::async(std::launch::async, [&] { return copier.CopyUntilValue(); }));
  std::set<std::string> results;
  for (auto& f : calls) results.insert(f.get());
  EXPECT_FALSE(clipboard.SawOverlap());
  EXPECT_EQ(results, (std::set<std::string>{"copy1", "copy2", "copy3", "copy4"}));
  EXPECT_EQ(clipboard.Text(), "A");
}

// The free function finds its clipboard, injector and current application through the installed
// replacements, which last for this scope.
TEST(CopyUntilValue, ProcessWideCallUsesTheInstalledClipboardAndCtrlC) {
  ScriptedClipboard clipboard("earlier");
  input_testing::RecordingInjector injector;
  injector.onSend = [&] { clipboard.Put("selected"); };
  input_testing::FixedApp editor({"gedit", "Gedit", false});
  native::Replacement<Clipboard> clipboardReplaced(clipboard);
  native::Replacement<keyboard::Injector> injectorReplaced(injector);
  native::Replacement<soft::Source> appReplaced(editor);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(CopyUntilValue(), "selected");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(clipboard.Text(), "earlier");
  ASSERT_EQ(injector.Sent().size(), 1u);
  EXPECT_EQ(injector.Sent()[0], keyboard::PressInputs("c", {"cmd"}));
  // The sleep is not replaced here, so the first 50 ms wait takes real time.
  EXPECT_GE(took, 50ms);
}

// Which way a capture takes, by the kind of application and what PRIMARY holds.
TEST(CopyUntilValue, TerminalsNeverGetCtrlCAndANewPrimaryIsTakenAsItIs) {
  const std::vector<keyboard::KeyInput> none;
  struct Case {
    const char* what;
    soft::AppName app;
    std::optional<std::string> primary;  // nothing: no PRIMARY on this desktop
    bool primaryFresh;
    std::string want;
    std::vector<keyboard::KeyInput> press;  // empty: nothing may be pressed
  } cases[] = {
      {"editor, new PRIMARY", {"gedit", "Gedit"}, "picked", true, "picked", none},
      {"editor, PRIMARY as before", {"gedit", "Gedit"}, "picked", false, "copied",
       keyboard::PressInputs("c", {"cmd"})},
      {"editor, new but empty PRIMARY", {"gedit", "Gedit"}, "", true, "copied",
       keyboard::PressInputs("c", {"cmd"})},
      {"xterm, PRIMARY as before", {"xterm", "XTerm"}, "ls -l", false, "ls -l", none},
      {"konsole, nothing selected", {"konsole", "konsole"}, "", false, "", none},
      {"GNOME Terminal by class", {"gnome-terminal-server", "Gnome-terminal"}, "", true, "",
       none},
      {"kitty, new PRIMARY", {"kitty", "kitty"}, "make", true, "make", none},
      {"Windows Terminal", {"WindowsTerminal.exe", "Windows Terminal"}, std::nullopt, false,
       "copied", keyboard::PressInputs("c", {"cmd", "shift"})},
      {"console window", {"cmd.exe", "Windows Command Processor"}, std::nullopt, false, "copied",
       keyboard::PressInputs("insert", {"cmd"})},
      {"Windows editor", {"notepad.exe", "Notepad"}, std::nullopt, false, "copied",
       keyboard::PressInputs("c", {"cmd"})},
  };
  for (const auto& k : cases) {
    ScriptedClipboard clipboard("earlier");
    if (k.primary) {
      clipboard.SelectPrimary(*k.primary);
      // Taking it once uses up its newness, so the capture then sees the same text as an old
      // selection.
      if (!k.primaryFresh) (void)clipboard.TakePrimary();
    }
    input_testing::RecordingInjector injector;
    // Any press leaves "copied" on the clipboard, so the result tells which way the capture went.
    injector.onSend = [&] { clipboard.Put("copied"); };
    input_testing::FixedApp app(k.app);
    native::Replacement<Clipboard> clipboardReplaced(clipboard);
    native::Replacement<keyboard::Injector> injectorReplaced(injector);
    native::Replacement<soft::Source> appReplaced(app);
    EXPECT_EQ(CopyUntilValue(), k.want) << k.what;
    const auto sent = injector.Sent();
    if (k.press.empty()) {
      EXPECT_TRUE(sent.empty()) << k.what;
      EXPECT_TRUE(clipboard.Writes().empty()) << k.what << ": the clipboard was written";
    } else {
      ASSERT_EQ(sent.size(), 1u) << k.what;
      EXPECT_EQ(sent[0], k.press) << k.what;
      EXPECT_EQ(clipboard.Text(), "earlier") << k.what;
    }
  }
}

// The limit counts UTF-16 units, not bytes. An emoji takes two units, so after 1,048,574
// characters it just fits and stays whole, although its four bytes run past 1,048,576. After
// 1,048,575 the limit falls inside the pair, and the half that is left becomes one replacement
// character. Each invalid byte is replaced on its own, hence three for the encoded surrogate.
TEST(ClipboardText, CutAtNulBoundedAndValid) {
  std::string big(1048576, 'x');
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {std::string("ab\0cd", 5), "ab"},
      {"中文 text", "中文 text"},
      {"\xff"
       "a\xc3",
       "\xef\xbf\xbd"
       "a\xef\xbf\xbd"},
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // an encoded surrogate
      {big + "tail", big},
      {std::string(1048575, 'x') + "\xf0\x9f\x98\x80", std::string(1048575, 'x') + "\xef\xbf\xbd"},
      {std::string(1048574, 'x') + "\xf0\x9f\x98\x80",
       std::string(1048574, 'x') + "\xf0\x9f\x98\x80"},
  };
  // Only the first 20 bytes and the size are printed, as some rows are over a megabyte long.
  for (const auto& c : cases)
    EXPECT_EQ(Normalise(c.in), c.out) << c.in.substr(0, 20) << " (" << c.in.size() << " bytes)";
}

// Reading stops at the first NUL, and a surrogate without its partner turns into a replacement
// character while the text after it is kept.
TEST(ClipboardText, Utf16BothWays) {
  struct Case {
    std::u16string units;
    std::string text;
  } cases[] = {
      {u"plain", "plain"},
      {u"中文 😀", "中文 😀"},
      {std::u16string(u"ab\0cd", 5), "ab"},
      {std::u16string(1, char16_t(0xD83D)) + u"x", "\xef\xbf\xbdx"},  // lone high surrogate
      {std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},          // lone low surrogate
  };
  for (const auto& c : cases)
    EXPECT_EQ(FromUtf16(c.units.data(), c.units.size()), c.text) << c.text;

  // Never past the block, never past 1,048,576 units, even without a NUL.
  std::u16string noNul(1048576 + 10, u'y');
  // The block is 10 units over the limit, and each 'y' is one byte in UTF-8, so the byte count
  // equals the units that were read.
  EXPECT_EQ(FromUtf16(noNul.data(), noNul.size()).size(), 1048576u);
  EXPECT_EQ(FromUtf16(noNul.data(), 3), "yyy");

  // The result includes the closing NUL as part of its length, so even the empty text gives one
  // unit.
  EXPECT_EQ(ToUtf16("中文 😀"), std::u16string(u"中文 😀") + u'\0');
  EXPECT_EQ(ToUtf16(""), std::u16string(1, u'\0'));
  // A NUL inside the text gives no result at all: a reader that stops at NUL would otherwise see
  // only "a".
  EXPECT_FALSE(ToUtf16(std::string("a\0b", 3)));
}

}  // namespace
}  // namespace vesk::pasteboard
