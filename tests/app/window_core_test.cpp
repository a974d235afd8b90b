// The window's behaviour over a fake native window: no display, no web view. The
// fake records what the core asked of it and keeps a rectangle on two screens.
#include "backend/shell/window_core.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "backend/common/native.h"
#include "backend/pkg/pasteboard/pasteboard.h"

namespace vesk::shell {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Has no thread of its own: RunOnUi runs the job at once on the caller's thread, while Post just
// queues until a test calls RunPosted. Tests thus decide when posted work happens, and answers
// from the core's call threads stay unseen until then.
class FakeWindow final : public NativeWindow {
 public:
  // Two screens side by side; the left one has a panel at the top.
  std::vector<Rect> areas{{0, 30, 1280, 994}, {1280, 0, 1920, 1080}};
  // Open to the tests, which change it directly to act as the user or the desktop moving the
  // window; such a change leaves no entry in the recorded calls.
  Rect rect{0, 0, 300, 620};
  bool iconified = false;
  // Counts each job run through RunOnUi, so a test can show that the core did not turn to the
  // window thread at all.
  int uiRuns = 0;

  std::string Origin() const override { return "vesk://app"; }
  void RunOnUi(const std::function<void()>& fn) override {
    // Held for the whole job, so jobs from different threads do not overlap. The mutex is
    // recursive because a job may call RunOnUi again on the same thread.
    std::lock_guard lock(ui_);  // one window thread: one job at a time
    {
      // Held for the count alone and released before fn runs: the job usually calls methods that
      // lock mu_ themselves, and mu_ is not recursive.
      std::lock_guard l(mu_);
      ++uiRuns;
    }
    fn();
  }
  void Post(std::function<void()> fn) override {
    std::lock_guard l(mu_);
    posted_.push_back(std::move(fn));
  }
  void Show() override { Did("show"); }
  void Raise() override { Did("raise"); }
  void Hide() override { Did("hide"); }
  void Iconify() override { Did("iconify"); }
  // An iconified window gives no rectangle, which makes the core fall back on the last one it
  // remembers.
  std::optional<Rect> Geometry() override {
    if (iconified) return std::nullopt;
    return rect;
  }
  void Resize(int w, int h) override {
    rect.width = w;
    rect.height = h;
    Did("resize " + std::to_string(w) + "x" + std::to_string(h));
  }
  void Move(int x, int y) override {
    rect.x = x;
    rect.y = y;
    Did("move " + std::to_string(x) + "," + std::to_string(y));
  }
  // Centres on the first screen's work area without regard to ToScreen: a 300x620 window goes to x
  // = (1280 - 300) / 2 = 490 and y = 30 + (994 - 620) / 2 = 217.
  void Center() override {
    rect.x = areas[0].x + (areas[0].width - rect.width) / 2;
    rect.y = areas[0].y + (areas[0].height - rect.height) / 2;
    Did("center");
  }
  // Doubling makes window sizes differ from screen sizes, so a place check that forgot to convert
  // would show: 300x400 covers 600x800 of the work area.
  int ToScreen(int size) override { return size * 2; }  // a screen at 192 dpi
  std::vector<Rect> WorkAreas() override { return areas; }
  Error SetKeepAbove(bool on) override {
    Did(on ? "above" : "not above");
    return Error();
  }
  void SetBackground(Colour c) override {
    // Seven characters for "#rrggbb" and the closing zero fill the buffer exactly.
    char hex[8];
    std::snprintf(hex, sizeof hex, "#%02x%02x%02x", c.r, c.g, c.b);
    Did(std::string("background ") + hex);
  }
  // Kept apart from the recorded calls, so lists of calls need not name messages. The list is not
  // cleared during a test, so it also holds what earlier pages received.
  void Deliver(const std::string& json) override {
    std::lock_guard l(mu_);
    delivered_.push_back(json);
  }
  void Navigate(const std::string& uri) override { Did("navigate " + uri); }
  Error OpenExternal(const std::string& url) override {
    Did("open " + url);
    return Error();
  }
  Error OpenFolder(const std::string& path) override {
    Did("folder " + path);
    return Error();
  }
  // Yes here and "/chosen" below differ from the false and "" that the core answers by itself once
  // the window is gone, so a test can tell who answered.
  bool Ask(const std::string& title, const std::string& message) override {
    Did("ask " + title + ": " + message);
    return true;
  }
  std::string Choose(Choice kind, const std::string& title, const std::string& start,
                     const std::string& name) override {
    // All four fields are written even when empty, which is why the expected texts can hold two
    // spaces in a row or end in one.
    Did("choose " + std::to_string(static_cast<int>(kind)) + " " + title + " " + start + " " +
        name);
    return "/chosen";
  }
  bool Notify(const std::string& title, const std::string&) override {
    Did("notify " + title);
    return true;
  }
  void Close() override { Did("close"); }
  void CreateView() override { Did("create view"); }
  void DestroyView() override { Did("destroy view"); }

  // Takes the record and leaves it empty, so each expectation covers just the calls since the
  // previous one.
  std::vector<std::string> Calls() {
    std::lock_guard l(mu_);
    return std::exchange(calls_, {});
  }
  // Runs what was posted to the window's thread until a delivered message
  // contains text (5 s at most); the messages delivered so far.
  std::vector<std::string> DeliveredUntil(const std::string& text) {
    // Running out of time is not reported here: the messages so far are returned, and the caller's
    // own check then fails and prints them.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      // Runs before mu_ is taken, because RunPosted and the jobs in it lock mu_ themselves.
      RunPosted();
      std::lock_guard l(mu_);
      for (const auto& m : delivered_)
        if (m.find(text) != std::string::npos) return delivered_;
    }
    std::lock_guard l(mu_);
    return delivered_;
  }
  std::vector<std::string> Delivered() {
    RunPosted();
    std::lock_guard l(mu_);
    return delivered_;
  }
  void RunPosted() {
    std::deque<std::function<void()>> jobs;
    {
      std::lock_guard l(mu_);
      // The queue is swapped out under the lock and run without it, so jobs can post more work;
      // that work waits for the next call.
      jobs.swap(posted_);
    }
    // Goes through RunOnUi so that posted jobs are counted and kept from overlapping like direct
    // ones.
    for (auto& job : jobs) RunOnUi(job);
    // Gives the threads that run page calls time to post their answers and keeps the waiting loops
    // from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

 private:
  void Did(std::string what) {
    std::lock_guard l(mu_);
    calls_.push_back(std::move(what));
  }
  std::recursive_mutex ui_;
  // Guards the lists below and changes of uiRuns. The rectangle and the iconified flag are not
  // covered by it.
  std::mutex mu_;
  std::vector<std::string> calls_;
  std::deque<std::function<void()>> posted_;
  std::vector<std::string> delivered_;
};

// The callbacks made in Options hold a reference to this, so it has to outlive the core, and a
// test can change a value between two steps and have the next callback return it.
struct Counts {
  // What releaseViewAfter returns: with -1 a hidden window keeps its view, with 0 the release is
  // due at once, and 3600 puts it far beyond the length of a test.
  int releaseAfter = -1;
  // The current round of translation. An updateTransContent event kept for the next page counts
  // only if its own round equals this one.
  std::uint64_t round = 0;
  int beforeClose = 0, beforeExit = 0;
  // Returned by beforeClose: true means the window stays and the close request is refused.
  bool keepOpen = false;
  // Filled by asking the shell from inside beforeExit, which shows that the size can still be had
  // at that moment, even with the window gone.
  std::vector<std::pair<int, int>> sizesAtExit;
};

WindowOptions Options(Counts& counts) {
  WindowOptions o;
  o.width = 300;
  o.height = 620;
  o.beforeClose = [&counts](Shell*) {
    ++counts.beforeClose;
    return counts.keepOpen;
  };
  o.beforeExit = [&counts](Shell* shell) {
    ++counts.beforeExit;
    counts.sizesAtExit.push_back(shell->WindowSize());
  };
  o.releaseViewAfter = [&counts] { return counts.releaseAfter; };
  o.currentRound = [&counts] { return counts.round; };
  o.methods["Echo"] = Bind<std::string>("Echo", [](const std::string& s) { return s; });
  return o;
}

class WindowCoreTest : public ::testing::Test {
 protected:
  FakeWindow native;
  Counts counts;
  // Declared after the window and the counts because it refers to both: it is constructed last and
  // destroyed first.
  WindowCore core{native, Options(counts)};

  // Posts a call as the page at the page's origin and waits for its answer.
  std::string Call(int id, const std::string& method, const nlohmann::json& args) {
    const std::string text = nlohmann::json{{"id", id}, {"method", method}, {"args", args}}.dump();
    core.OnPageMessage("vesk://app/index.html", text);
    // The comma after the id keeps 1 from matching the answer to 10. As delivered messages pile
    // up, each Call in a test needs an id of its own, or it would return an older answer.
    const std::string prefix = "[\"resolve\"," + std::to_string(id) + ",";
    for (const auto& m : native.DeliveredUntil(prefix))
      if (m.rfind(prefix, 0) == 0) return m;
    // No answer in time gives an empty text, which fails the caller's comparison.
    return "";
  }
  // Posts the call without waiting, for tests that watch for what the call causes and not for its
  // answer.
  void Send(int id, const std::string& method, const nlohmann::json& args) {
    core.OnPageMessage("vesk://app/index.html",
                       nlohmann::json{{"id", id}, {"method", method}, {"args", args}}.dump());
  }
  // Runs the window thread's jobs until the native window was asked for what
  // (5 s at most); every call asked for meanwhile.
  std::vector<std::string> CallsUntil(const std::string& what) {
    // Collects over several passes, since reading the record empties it. Calls made in the same
    // pass after the awaited one are included, so an exact list also catches extra calls.
    std::vector<std::string> all;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      native.RunPosted();
      for (auto& c : native.Calls()) all.push_back(std::move(c));
      if (std::find(all.begin(), all.end(), what) != all.end()) break;
    }
    return all;
  }
  // The page as it starts: listens for names, then asks what the back end kept.
  std::string NewPage(int id, const std::vector<std::string>& names) {
    // Uses one id for each name and one more for the last call: starting at 10 with three names
    // takes 10 to 13.
    for (const auto& name : names) Call(id++, "Events.On", {name});
    return Call(id, "Window.Restore", nlohmann::json::array());
  }
  // Shown on the dark theme, the page listening for "releaseView".
  void ShownWithPage() {
    // Setting the theme is what brings up the window for the first time; the calls this causes are
    // thrown away so that each test starts with an empty record.
    core.SetTheme("dark");
    Call(1, "Events.On", {"releaseView"});
    native.Calls();
  }
  // Hidden; the page was asked and let its view go with state.
  void ReleasedWith(const nlohmann::json& state) {
    // Set before hiding, so that the release is due at once. The core first asks the page through
    // the releaseView event, and the view is destroyed after the page agrees and hands over its
    // state.
    counts.releaseAfter = 0;
    core.HideWindow();
    ASSERT_THAT(native.DeliveredUntil("releaseView").back(), HasSubstr("\"releaseView\""));
    Send(2, "Window.Release", {true, state});
    ASSERT_THAT(CallsUntil("destroy view"), ElementsAre("hide", "destroy view"));
    ASSERT_TRUE(core.Released());
  }
};

TEST_F(WindowCoreTest, FirstShowComesOnceOnTheThemesBackgroundCentredUnlessPlaced) {
  core.SetTheme("dark");
  // The theme's colour is set before the window appears, and the first theme call itself brings on
  // the show.
  EXPECT_THAT(native.Calls(), ElementsAre("background #1e1f22", "center", "show"));
  core.ShowFirstTime();  // the page's load, the 10 s wait: shown already
  core.SetTheme("light");
  EXPECT_THAT(native.Calls(), ElementsAre("background #ffffff"));

  // Placed on a screen before the first show: shown there, not centred.
  FakeWindow placedNative;
  Counts c;
  WindowCore placed{placedNative, Options(c)};
  placed.PlaceWindow(100, 100, 300, 400);  // 600x800 on the screen: inside the first one
  placed.SetTheme("auto");                 // "auto" stays light
  // No "center" in the list: at 600x800 the window ends at 700 across and 900 down, within the
  // first area's 1280 and 1024, so its place is used.
  EXPECT_THAT(placedNative.Calls(),
              ElementsAre("resize 300x400", "move 100,100", "background #ffffff", "show"));
  EXPECT_EQ(placed.WindowPosition(), std::make_pair(100, 100));
}

TEST_F(WindowCoreTest, StoredPlaceIsCheckedAtScreenSizeAndOffScreenPlacesCentreOnceShown) {
  // 300x500 fits at 96 dpi but is 600x1000 on the screen: below the first screen's end.
  core.PlaceWindow(100, 100, 300, 500);
  // At 100 down and 1000 high the window would end at 1100, past the area's end at 1024. The place
  // is refused but the size is still used, and centring waits for the first show.
  EXPECT_THAT(native.Calls(), ElementsAre("resize 300x500"));  // not moved, not yet centred
  core.ShowFirstTime();
  EXPECT_THAT(native.Calls(), ElementsAre("center", "show"));
  // The second screen ends at 1280 + 1920 = 3200, so 5000 is on neither screen.
  core.PlaceWindow(5000, 100, 300, 400);  // off every screen, window shown: centred
  EXPECT_THAT(native.Calls(), ElementsAre("resize 300x400", "center"));
  // A width of 0 rejects the whole call, so not even a resize is made.
  core.PlaceWindow(1300, 10, 0, 400);  // no size: nothing
  EXPECT_THAT(native.Calls(), IsEmpty());
}

TEST_F(WindowCoreTest, OnlyThePageLoadsInTheViewAndWebAddressesGoToTheBrowser) {
  struct Case {
    const char* uri;
    bool newWindow;
    bool allowed;
    std::vector<std::string> calls;
  } cases[] = {
      {"vesk://app/index.html", false, true, {}},
      {"vesk://app", false, true, {}},
      {"vesk://app?x#y", false, true, {}},
      {"vesk://app/index.html", true, false, {}},  // never a second window
      {"vesk://appx/index.html", false, false, {}},
      {"vesk://app.evil/", false, false, {}},
      {"https://example.com/a", false, false, {"open https://example.com/a"}},
      {"http://example.com/", true, false, {"open http://example.com/"}},
      {"file:///etc/passwd", false, false, {}},
      {"javascript:alert(1)", true, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(core.AllowNavigation(c.uri, c.newWindow), c.allowed) << c.uri;
    EXPECT_EQ(native.Calls(), c.calls) << c.uri;
  }
}

TEST_F(WindowCoreTest, PageFilesOnlyFromThePagesOriginWithTheirPolicy) {
  // The query and the fragment are left out of the lookup, so this finds the same entry as the
  // plain path.
  const EmbeddedFile* entry = core.PageFile("vesk://app/index.html?v=1#top");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry, FindPageFile("/index.html"));
  EXPECT_EQ(core.PageFile("vesk://app/"), entry);
  EXPECT_EQ(core.PageFile("vesk://appx/index.html"), nullptr);
  EXPECT_EQ(core.PageFile("vesk://app/missing.js"), nullptr);
  EXPECT_THAT(
      WindowCore::PageHeaders(*entry),
      ElementsAre(
          std::pair<std::string, std::string>{"Content-Type", "text/html; charset=utf-8"},
          std::pair<std::string, std::string>{"Content-Security-Policy", kContentSecurityPolicy},
          std::pair<std::string, std::string>{"X-Content-Type-Options", "nosniff"}));
  EXPECT_EQ(core.Entry(), "vesk://app/index.html");
}

TEST_F(WindowCoreTest, MessagesFromElsewhereOrNotTextAreDroppedAndAnswersGoAsData) {
  // A well-formed call to a method that exists: its source is the one reason to drop it.
  core.OnPageMessage("https://example.com/", R"({"id":1,"method":"Echo","args":["x"]})");
  core.OnPageMessage("vesk://app/index.html", std::nullopt);
  EXPECT_EQ(Call(2, "Echo", {"世界"}), R"(["resolve",2,true,"世界"])");
  // Checked after call 2 has been answered, so a wrongly accepted call 1 has had time to show its
  // answer.
  for (const auto& m : native.Delivered())
    EXPECT_THAT(m, Not(HasSubstr("[\"resolve\",1,"))) << "the foreign page's call ran";

  // Events reach a subscribed page; a new document starts without subscriptions.
  EXPECT_EQ(Call(3, "Events.On", {"pronounce"}), R"(["resolve",3,true,null])");
  core.Emit("pronounce", {"a"});
  EXPECT_THAT(native.DeliveredUntil("pronounce"),
              ::testing::Contains(R"(["dispatch","pronounce",["a"]])"));
  // A new document means the page that subscribed is gone, so the "b" event below has no listener
  // although Events.Off was not called.
  core.OnLoadStarted();
  core.Emit("pronounce", {"b"});
  for (const auto& m : native.Delivered()) EXPECT_THAT(m, Not(HasSubstr("\"b\"")));
}

TEST_F(WindowCoreTest, WindowOperations) {
  core.SetTheme("light");
  native.Calls();
  // Page sizes are passed on as they are and not doubled by ToScreen, so 320x640 is both what the
  // window is asked for and what GetSize returns.
  EXPECT_EQ(Call(1, "Window.SetSize", {320, 640}), R"(["resolve",1,true,null])");
  EXPECT_EQ(Call(2, "Window.GetSize", nlohmann::json::array()),
            R"(["resolve",2,true,{"h":640,"w":320}])");
  EXPECT_THAT(Call(3, "Window.SetSize", {0, 640}),
              HasSubstr("Window.SetSize: width and height must be positive"));
  EXPECT_EQ(Call(4, "Window.SetAlwaysOnTop", {true}), R"(["resolve",4,true,null])");
  EXPECT_EQ(Call(5, "Window.Center", nlohmann::json::array()), R"(["resolve",5,true,null])");
  // No tray on this desktop: Esc goes down to the task bar.
  EXPECT_EQ(Call(6, "Window.Hide", nlohmann::json::array()), R"(["resolve",6,true,null])");
  EXPECT_THAT(Call(7, "Browser.Open", {"file:///etc/passwd"}),
              HasSubstr("Browser.Open: only web addresses open"));
  EXPECT_EQ(Call(8, "Browser.Open", {"https://example.com/"}), R"(["resolve",8,true,null])");
  // The refused size and the refused file address leave no entry here: both are turned down before
  // the native window is asked.
  EXPECT_THAT(native.Calls(), ElementsAre("resize 320x640", "above", "center", "iconify",
                                          "open https://example.com/"));
}

TEST_F(WindowCoreTest, ClipboardTextGoesThroughTheDesktopClipboard) {
  struct Board final : pasteboard::Clipboard {
    std::string text;
    std::string GetText() override { return text; }
    Error SetContent(const std::string& t) override {
      text = t;
      return Error();
    }
  } board;
  // Puts the board in the place of the desktop clipboard while this object lives, so it must stay
  // in scope during the call below.
  native::Replacement<pasteboard::Clipboard> replaced(board);
  EXPECT_EQ(Call(1, "Clipboard.SetText", {"剪贴板 text"}), R"(["resolve",1,true,true])");
  EXPECT_EQ(board.text, "剪贴板 text");
}

TEST_F(WindowCoreTest, TrayHidesOnEscAndItsMenuShowsSettingsAndQuits) {
  struct FakeTray final : tray::Tray {
    bool listen = false;
    // A tray that is shown changes what Window.Hide does: the window is really hidden, where the
    // test without a tray gets "iconify".
    bool Shown() const override { return true; }
    void SetListen(bool on) override { listen = on; }
  };
  auto owned = std::make_unique<FakeTray>();
  // Kept because ownership moves to the core; the pointer is good for as long as the core holds
  // the tray.
  FakeTray* t = owned.get();
  core.SetTray(std::move(owned));
  EXPECT_EQ(Call(1, "Events.On", {"openSetting"}), R"(["resolve",1,true,null])");
  EXPECT_EQ(Call(2, "Window.Hide", nlohmann::json::array()), R"(["resolve",2,true,null])");
  core.SetTrayListen(true);
  EXPECT_TRUE(t->listen);
  const tray::Menu menu = core.TrayMenu();
  menu.settings();
  EXPECT_THAT(native.DeliveredUntil("openSetting"),
              ::testing::Contains(R"(["dispatch","openSetting",[]])"));
  // Quitting twice must still give a single close and a single run of beforeExit.
  menu.quit();
  menu.quit();
  EXPECT_THAT(native.Calls(), ElementsAre("hide", "raise", "close"));
  EXPECT_EQ(counts.beforeExit, 1);
}

TEST_F(WindowCoreTest, CloseAsksFirstAndExitKeepsStateOnce) {
  counts.keepOpen = true;  // into the tray
  // False tells the caller to leave the window open, because beforeClose asked for that; once
  // keepOpen is false, the same request goes through.
  EXPECT_FALSE(core.OnCloseRequested());
  counts.keepOpen = false;
  EXPECT_TRUE(core.OnCloseRequested());
  EXPECT_EQ(counts.beforeClose, 2);
  core.ShowFirstTime();  // closing: never shown again
  EXPECT_THAT(native.Calls(), IsEmpty());

  FakeWindow otherNative;
  Counts c;
  WindowCore other{otherNative, Options(c)};
  other.OnSessionEnd();
  other.CloseForExit("signal");
  other.CloseForExit("signal");
  EXPECT_TRUE(other.OnCloseRequested()) << "closing for exit does not ask again";
  EXPECT_EQ(c.beforeClose, 0);
  // One run comes from OnSessionEnd and one from the first CloseForExit; the second CloseForExit
  // adds neither a run nor another close.
  EXPECT_EQ(c.beforeExit, 2);
  EXPECT_THAT(otherNative.Calls(), ElementsAre("close"));
}

TEST_F(WindowCoreTest, AGoneWindowIsSkippedWithoutWaitingAndAnswersTheLastGeometry) {
  core.PlaceWindow(100, 100, 300, 400);
  native.iconified = true;  // a minimised window's own rectangle is not kept
  native.rect = {-32000, -32000, 160, 28};
  // Geometry gives nothing while iconified, so the answer is the 300x400 remembered from
  // PlaceWindow and not the 160x28 in the rectangle.
  EXPECT_EQ(core.WindowSize(), std::make_pair(300, 400));
  native.iconified = false;
  native.rect = {120, 130, 310, 410};
  // Makes the core read the rectangle again and remember it; these are the values it must answer
  // with after the display is lost.
  core.OnGeometryChanged();
  native.Calls();

  core.OnDisplayLost();  // beforeExit asks for the size with the window gone
  EXPECT_THAT(counts.sizesAtExit, ElementsAre(std::make_pair(310, 410)));
  const int runs = native.uiRuns;
  // A rectangle that would be noticed at once if the core still asked the window for its geometry.
  native.rect = {0, 0, 1, 1};
  EXPECT_EQ(core.WindowPosition(), std::make_pair(120, 130));
  EXPECT_FALSE(core.Dialog("", "更新?"));
  EXPECT_EQ(core.SelectFolder("t", "/"), "");
  // An Error counts as true when something went wrong, so this expects a failure; the same call
  // with a living window is expected to be false.
  EXPECT_TRUE(core.OpenFolder("/tmp"));
  core.ShowWindow();
  core.SetTheme("dark");
  core.CloseForExit("quit from the tray");
  // An equal count shows that none of the calls above went through RunOnUi, where a real window
  // without its thread could keep them waiting.
  EXPECT_EQ(native.uiRuns, runs);
  EXPECT_THAT(native.Calls(), IsEmpty());
}

TEST_F(WindowCoreTest, DialogsGoThroughTheWindow) {
  EXPECT_TRUE(core.Dialog("", "更新?"));
  EXPECT_EQ(core.SelectFolder("选择存放配置文件的目录", "/home"), "/chosen");
  EXPECT_EQ(core.SelectFile("导出", "stars.csv", true), "/chosen");
  EXPECT_FALSE(core.OpenFolder("/tmp"));
  core.Notify("Vesk翻译 仍在运行", "body");
  // An empty dialog title is replaced by "通知". The numbers are the Choice values: 0 for a folder
  // and 2 for SelectFile with true as its last argument.
  EXPECT_THAT(native.Calls(),
              ElementsAre("ask 通知: 更新?", "choose 0 选择存放配置文件的目录 /home ",
                          "choose 2 导出  stars.csv", "folder /tmp", "notify Vesk翻译 仍在运行"));
}

TEST_F(WindowCoreTest, AHiddenViewIsReleasedAndMadeAgainOnTheThemeWithThePagesState) {
  ShownWithPage();
  ReleasedWith({{"inputText", "typed, not sent"}});

  core.ShowWindow();
  // The new view knows nothing of the old one, so it gets the theme's colour again and loads the
  // entry page before the window is raised.
  EXPECT_THAT(native.Calls(), ElementsAre("create view", "background #1e1f22",
                                          "navigate vesk://app/index.html", "raise"));
  EXPECT_THAT(NewPage(10, {"updateHomeProperty"}),
              HasSubstr(R"({"replaced":true,"state":{"inputText":"typed, not sent"}})"));
  // Handed over once: a later page starts afresh.
  EXPECT_THAT(Call(20, "Window.Restore", nlohmann::json::array()),
              HasSubstr(R"({"replaced":false,"state":{}})"));
}

TEST_F(WindowCoreTest, WhatHappensWhileReleasedReachesTheNextPageInOrder) {
  ShownWithPage();
  Call(2, "Events.On", {"updateTransContent"});
  counts.round = 4;
  core.Emit("updateHomeProperty", {{{"inputText", "old"}}});
  // One more pair of braces than the line above: the single argument here is a list of objects,
  // while updateHomeProperty passes the object itself.
  core.Emit("updateTransContent", {{{{"name", "google"}, {"round", 4}, {"content", "G4"}}}});
  ReleasedWith({{"inputText", "typed before"}, {"other", 1}});

  // A hotkey while released: its echo, a late answer to the text before, its answers.
  counts.round = 5;
  core.Emit("updateHomeProperty", {{{"inputText", "apple"}}});
  // Belongs to round 4 while the current round is 5, so it must not reach the next page.
  core.Emit("updateTransContent", {{{{"name", "bing"}, {"round", 4}, {"content", "B4"}}}});
  core.Emit("updateTransContent",
            {{{{"name", "google"}, {"round", 5}, {"content", "苹"}, {"final", false}}}});
  // Same engine and round as the event before it, so it takes that one's place and the next page
  // gets the final text alone.
  core.Emit("updateTransContent",
            {{{{"name", "google"}, {"round", 5}, {"content", "苹果"}, {"final", true}}}});
  core.Emit("openSetting", nlohmann::json::array());
  core.Emit("downloadBar", {0.5});  // the next page does not listen for it
  core.ShowWindow();
  native.Calls();
  // Marks where the old page's messages end, so the search below looks at what the new page
  // received.
  const std::size_t before = native.Delivered().size();

  // The inputText handed over at release is gone from the state because the later
  // updateHomeProperty event carries a newer one; the other key is kept.
  EXPECT_THAT(NewPage(10, {"updateTransContent", "updateHomeProperty", "openSetting"}),
              HasSubstr(R"("state":{"other":1})"));
  const std::vector<std::string> delivered = native.Delivered();
  std::vector<std::string> events;
  for (std::size_t i = before; i < delivered.size(); ++i)
    if (delivered[i].rfind("[\"dispatch\"", 0) == 0) events.push_back(delivered[i]);
  // The order in which the events were emitted, although the page subscribed to updateTransContent
  // first. They are therefore not handed out one by one as each Events.On arrives.
  EXPECT_THAT(events,
              ElementsAre(R"(["dispatch","updateHomeProperty",[{"inputText":"apple"}]])",
                          R"(["dispatch","updateTransContent",[[{"content":"苹果","final":true,"name":"google","round":5}]]])",
                          R"(["dispatch","openSetting",[]])"));

  // Listening, the page gets events as they come, once.
  core.Emit("downloadBar", {0.7});
  // The page has already been given what was kept, so the 0.7 emitted just before this
  // subscription is lost like any event without a listener.
  Call(30, "Events.On", {"downloadBar"});
  core.Emit("downloadBar", {0.8});
  const std::vector<std::string> later = native.DeliveredUntil("0.8");
  EXPECT_EQ(later.back(), R"(["dispatch","downloadBar",[0.8]])");
  EXPECT_THAT(later, Not(testing::Contains(HasSubstr("0.7"))));
}

TEST_F(WindowCoreTest, TheViewStaysWhenThePageKeepsItNeverOrWhenShownInTime) {
  ShownWithPage();
  counts.releaseAfter = 0;
  core.HideWindow();
  native.DeliveredUntil("releaseView");
  Send(2, "Window.Release", {false, nlohmann::json::object()});  // a settings page is open
  // Waits until the page's refusal has been handled, so that showing the window is not what keeps
  // the view.
  native.DeliveredUntil("\"resolve\",2,");
  core.ShowWindow();
  EXPECT_THAT(native.Calls(), ElementsAre("hide", "raise"));

  // With -1 hiding plans no release. With 3600 a release is planned, and showing the window again
  // comes long before it is due.
  counts.releaseAfter = -1;
  core.HideWindow();
  counts.releaseAfter = 3600;
  core.ShowWindow();
  core.HideWindow();
  core.ShowWindow();
  native.RunPosted();
  EXPECT_THAT(native.Calls(), ElementsAre("hide", "raise", "hide", "raise"));
  EXPECT_FALSE(core.Released());
}

TEST_F(WindowCoreTest, AViewWithoutAListeningPageIsReleasedAtOnce) {
  core.SetTheme("light");
  native.Calls();
  counts.releaseAfter = 0;
  // No page subscribed to releaseView, so there is no one to ask and the view goes without a
  // Window.Release call.
  core.HideWindow();
  EXPECT_THAT(CallsUntil("destroy view"), ElementsAre("hide", "destroy view"));
}

TEST_F(WindowCoreTest, AViewWhoseProcessEndedIsMadeAgainUnlessItKeepsEnding) {
  ShownWithPage();
  core.OnViewFailed("crashed");
  EXPECT_THAT(native.Calls(), ElementsAre("destroy view", "create view", "background #1e1f22",
                                          "navigate vesk://app/index.html"));
  // The page is told that it replaces another one even though the ended view could not hand over
  // any state.
  EXPECT_THAT(NewPage(10, {"notice"}), HasSubstr(R"("replaced":true)"));

  // Hidden: made again when the window is needed.
  core.HideWindow();
  // The second end. With the window hidden the view is just destroyed, and making it again is left
  // to ShowWindow.
  core.OnViewFailed("crashed");
  EXPECT_THAT(native.Calls(), ElementsAre("hide", "destroy view"));
  core.ShowWindow();
  EXPECT_THAT(native.Calls(), ElementsAre("create view", "background #1e1f22",
                                          "navigate vesk://app/index.html", "raise"));

  // A fourth end within the minute: left released until shown again.
  core.OnViewFailed("crashed");
  native.Calls();
  // Three ends came before this one and the test does not wait between them, so the limit is
  // reached: the view is destroyed and, though the window is visible, not made again.
  core.OnViewFailed("crashed");
  EXPECT_THAT(native.Calls(), ElementsAre("destroy view"));
  core.HideWindow();
  // Showing the window after hiding it makes a new view in spite of the limit, so the user can get
  // the page back.
  core.ShowWindow();
  EXPECT_THAT(native.Calls(), ElementsAre("hide", "create view", "background #1e1f22",
                                          "navigate vesk://app/index.html", "raise"));
}

}  // namespace
}  // namespace vesk::shell
