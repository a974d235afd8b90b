#include "backend/shell/window_core.h"

#include <condition_variable>
#include <cstdlib>
#include <utility>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "backend/common/log.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/shell/marks.h"
#include "backend/shell/placement.h"

namespace vesk::shell {
namespace {

// Messages carry text the page's engine takes as UTF-8 only.
bool IsUtf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80           ? 1
                    : (c >> 5) == 0x6  ? 2
                    : (c >> 4) == 0xE  ? 3
                    : (c >> 3) == 0x1E ? 4
                                       : 0;
    if (n == 0 || i + n > s.size()) return false;
    char32_t cp = n == 1 ? c : c & (0x3F >> (n - 1));
    for (std::size_t k = 1; k < n; ++k) {
      const auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (b & 0x3F);
    }
    static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// A page asked to let its view go answers at once; one that does not is hung.
constexpr std::chrono::seconds kReleaseAnswerWait{5};
// A view whose process keeps dying is not made again more often than this.
constexpr std::size_t kMaxFailures = 3;
constexpr std::chrono::minutes kFailureWindow{1};

}  // namespace

bool IsPageUri(std::string_view u, std::string_view origin) {
  return u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

bool IsWebUri(std::string_view u) {
  return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
}

WindowCore::WindowCore(NativeWindow& native, WindowOptions options)
    : native_(native), options_(std::move(options)), origin_(native.Origin()) {
  lastWidth_ = options_.width;
  lastHeight_ = options_.height;
  bridge_ = std::make_unique<Bridge>(
      std::move(options_.methods),
      [this](std::function<void()> work) { tasks_.Run(std::move(work)); },
      [this] {
        if (!deliveryPending_.exchange(true)) native_.Post([this] { DeliverPending(); });
      });
  bridge_->roundNow = options_.currentRound;
  if (marks::Enabled()) {
    bridge_->onAnswered = [](const std::string& method, bool) {
      marks::Mark("answered-" + method);
    };
  }
  if (std::getenv("VESK_TRACE_BRIDGE")) {
    bridge_->onAnswered = [](const std::string& method, bool ok) {
      marks::Mark("answered-" + method);
      log::Line("bridge answered:", method, ok ? "ok" : "failed");
    };
    bridge_->onDelivered = [](const std::string& event) { log::Line("bridge delivered:", event); };
  }
  AddWindowOperations();
}

WindowCore::~WindowCore() { tasks_.Stop(); }

template <class F>
bool WindowCore::OnUi(F&& fn) {
  if (gone_) return false;
  bool ran = false;
  native_.RunOnUi([&] {
    if (gone_) return;
    fn();
    ran = true;
  });
  return ran;
}

void WindowCore::Emit(const std::string& name, const nlohmann::json& args) {
  bridge_->Emit(name, args);
}

void WindowCore::ShowWindow() {
  OnUi([this] {
    hidden_ = false;
    ++hides_;
    timer_ = {};
    // The window shows at once on the theme's background; the page follows.
    if (released_) RecreateView();
    native_.Raise();
  });
}

void WindowCore::HideWindow() {
  OnUi([this] {
    // Hidden before it was ever shown (a start at login): it stays so until asked for.
    shown_ = true;
    native_.Hide();
    Hidden();
  });
}

void WindowCore::Hidden() {
  hidden_ = true;
  const std::uint64_t hide = ++hides_;
  const int seconds = options_.releaseViewAfter ? options_.releaseViewAfter() : -1;
  if (seconds < 0 || released_) return;
  After(std::chrono::seconds(seconds), [this, hide] { AskRelease(hide); });
}

void WindowCore::After(std::chrono::milliseconds wait, std::function<void()> fn) {
  // Replacing the timer stops and joins the one before.
  timer_ = std::jthread([this, wait, fn = std::move(fn)](std::stop_token stop) mutable {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, wait, [] { return false; });
    if (!stop.stop_requested()) native_.Post(std::move(fn));
  });
}

void WindowCore::AskRelease(std::uint64_t hide) {
  if (hide != hides_ || !hidden_ || released_ || gone_ || closing_) return;
  // A page that may hold something not yet saved decides; one that does not
  // listen (none loaded, or it died) has nothing to lose.
  if (!bridge_->Listening("releaseView")) return ReleaseView("hidden");
  releaseAsked_ = hide;
  Emit("releaseView", nlohmann::json::array());
  After(kReleaseAnswerWait, [this, hide] {
    if (releaseAsked_ != hide || hide != hides_ || !hidden_ || released_) return;
    log::Line("view release:", "the page did not answer");
    ReleaseView("hidden");
  });
}

void WindowCore::ReleaseView(const char* why) {
  releaseAsked_ = 0;
  // Answers for the old page are dropped; events wait for the next one.
  bridge_->Reset();
  bridge_->Hold();
  {
    std::lock_guard lock(stateMu_);
    echoesAtRelease_ = bridge_->Echoes();
  }
  native_.DestroyView();
  released_ = true;
  log::Line("view released:", why);
#if defined(__GLIBC__)
  // The view's objects were the bulk of the heap: give the pages back.
  malloc_trim(0);
#endif
}

void WindowCore::RecreateView() {
  released_ = false;
  {
    std::lock_guard lock(stateMu_);
    replaced_ = true;
  }
  native_.CreateView();
  native_.SetBackground(background_);
  log::Line("view made again");
  LoadPage();
}

void WindowCore::OnViewFailed(const std::string& why) {
  if (gone_ || closing_ || released_) return;
  log::Line("view process ended:", why);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(failures_, [&](auto at) { return now - at > kFailureWindow; });
  failures_.push_back(now);
  ReleaseView("its process ended");
  if (failures_.size() > kMaxFailures) {
    // Made again only when the user asks for the window.
    log::Line("view process ended:", "too often, the view is made again when the window is shown");
    return;
  }
  if (!hidden_) RecreateView();
}

bool WindowCore::TrayShown() { return tray_ && tray_->Shown(); }

bool WindowCore::Listening(const std::string& event) { return bridge_->Listening(event); }

void WindowCore::Quit() {
  native_.Post([this] {
    if (!gone_) CloseForExit("quit command");
  });
}

void WindowCore::SetTrayListen(bool on) {
  OnUi([this, on] {
    if (tray_) tray_->SetListen(on);
  });
}

void WindowCore::Notify(const std::string& title, const std::string& body) {
  OnUi([&] {
    const bool shown = (tray_ && tray_->Notify(title, body)) || native_.Notify(title, body);
    log::Line(shown ? "notification:" : "notification not shown:", title);
  });
}

std::pair<int, int> WindowCore::WindowSize() {
  OnUi([this] { Remember(); });
  return {lastWidth_, lastHeight_};
}

std::pair<int, int> WindowCore::WindowPosition() {
  OnUi([this] { Remember(); });
  return {lastX_, lastY_};
}

bool WindowCore::Dialog(const std::string& title, const std::string& message) {
  bool yes = false;
  OnUi([&] { yes = native_.Ask(title.empty() ? "通知" : title, message); });
  return yes;
}

std::string WindowCore::SelectFolder(const std::string& title, const std::string& start) {
  std::string chosen;
  OnUi([&] { chosen = native_.Choose(Choice::kFolder, title, start, ""); });
  return chosen;
}

std::string WindowCore::SelectFile(const std::string& title, const std::string& name, bool save) {
  std::string chosen;
  OnUi([&] {
    chosen = native_.Choose(save ? Choice::kSaveFile : Choice::kOpenFile, title, "", name);
  });
  return chosen;
}

Error WindowCore::OpenFolder(const std::string& path) {
  Error err("the window is closed");
  OnUi([&] { err = native_.OpenFolder(path); });
  return err;
}

void WindowCore::PlaceWindow(int x, int y, int width, int height) {
  OnUi([&] {
    if (width <= 0 || height <= 0) return;
    native_.Resize(width, height);
    const Rect screen{x, y, native_.ToScreen(width), native_.ToScreen(height)};
    if (StoredPlace(screen, native_.WorkAreas())) {
      // Before the first show this is where the window appears; ShowFirstTime leaves it.
      placed_ = true;
      native_.Move(x, y);
    } else if (shown_) {
      native_.Center();
    }
    Remember();
  });
}

void WindowCore::SetTheme(const std::string& theme) {
  OnUi([&] {
    // "auto" stays light: a guess that differed from the page's own reading of the
    // desktop would put the light page's text on a dark background. The page's own
    // background while it has none is the theme's, never a white flash.
    background_ = theme == "dark" ? kDarkBackground : kLightBackground;
    native_.SetBackground(background_);
    ShowFirstTime();
  });
}

tray::Menu WindowCore::TrayMenu() {
  tray::Menu menu;
  menu.show = [this] { ShowWindow(); };
  menu.listen = [this](bool on) {
    if (options_.trayListen) options_.trayListen(this, on);
  };
  menu.settings = [this] {
    ShowWindow();
    Emit("openSetting", nlohmann::json::array());
  };
  menu.quit = [this] { CloseForExit("quit from the tray"); };
  return menu;
}

void WindowCore::SetTray(std::unique_ptr<tray::Tray> tray) { tray_ = std::move(tray); }

void WindowCore::Start() {
  // What the step asks of the window (place, theme) waits on the window's thread
  // until the window is built; the theme shows it.
  if (options_.startup) tasks_.Run([this] { options_.startup(this); });
}

std::string WindowCore::Entry() const { return origin_ + "/index.html"; }

void WindowCore::LoadPage() {
  native_.Navigate(Entry());
  marks::Mark("load-started");
}

bool WindowCore::AllowNavigation(std::string_view uri, bool newWindow) {
  if (!newWindow && IsPage(uri)) return true;
  // Nothing else opens inside the window; web links go to the system browser.
  if (IsWebUri(uri))
    OpenInBrowser(std::string(uri));
  else
    log::Line(newWindow ? "new window refused:" : "navigation refused:", uri);
  return false;
}

void WindowCore::OnLoadStarted() { bridge_->Reset(); }

void WindowCore::ShowFirstTime() {
  if (shown_ || gone_ || closing_) return;
  shown_ = true;
  hidden_ = false;
  if (!placed_) native_.Center();
  native_.Show();
  Remember();
}

void WindowCore::OnPageMessage(std::string_view source, std::optional<std::string_view> text) {
  // Only the embedded page may call the back end.
  if (!IsPage(source)) {
    log::Line("bridge: message from a foreign page dropped");
    return;
  }
  if (!text) {
    log::Line("bridge: message is not a text");
    return;
  }
  bridge_->OnMessage(*text);
}

const EmbeddedFile* WindowCore::PageFile(std::string_view uri) const {
  if (!IsPage(uri)) return nullptr;
  // "/assets/x.js" from "<origin>/assets/x.js?v=1#top".
  uri.remove_prefix(origin_.size());
  return FindPageFile(uri.substr(0, uri.find_first_of("?#")));
}

std::vector<WindowCore::Header> WindowCore::PageHeaders(const EmbeddedFile& file) {
  return {{"Content-Type", std::string(ContentType(file.path))},
          {"Content-Security-Policy", kContentSecurityPolicy},
          {"X-Content-Type-Options", "nosniff"}};
}

void WindowCore::OnGeometryChanged() { Remember(); }

bool WindowCore::OnCloseRequested() {
  if (closing_) return true;
  if (options_.beforeClose && options_.beforeClose(this)) return false;
  closing_ = true;
  return true;
}

void WindowCore::CloseForExit(const char* why) {
  if (closing_) return;
  closing_ = true;
  log::Line("closing on", why);
  if (options_.beforeExit) options_.beforeExit(this);
  if (!gone_) native_.Close();
}

void WindowCore::OnSessionEnd() {
  log::Line("session ending:", "saving settings");
  if (options_.beforeExit) options_.beforeExit(this);
}

void WindowCore::OnDisplayLost() {
  gone_ = true;
  log::Line("display lost:", "saving settings");
  if (options_.beforeExit) options_.beforeExit(this);
}

void WindowCore::Abandon() {
  closing_ = true;
  if (!gone_) native_.Close();
}

void WindowCore::AddWindowOperations() {
  bridge_->Add("Window.SetAlwaysOnTop", Bind<bool>("Window.SetAlwaysOnTop", [this](bool on) {
                 Error err;
                 OnUi([&] { err = native_.SetKeepAbove(on); });
                 return err;
               }));
  // Esc on the page: into the tray when one is shown, else down to the task bar.
  bridge_->Add("Window.Hide", Bind<>("Window.Hide", [this] {
                 if (TrayShown())
                   HideWindow();
                 else
                   OnUi([this] { native_.Iconify(); });
               }));
  bridge_->Add("Window.Center",
               Bind<>("Window.Center", [this] { OnUi([this] { native_.Center(); }); }));
  bridge_->Add("Window.GetSize", Bind<>("Window.GetSize", [this] {
                 auto [w, h] = WindowSize();
                 return nlohmann::json{{"w", w}, {"h", h}};
               }));
  bridge_->Add("Window.SetSize", Bind<int, int>("Window.SetSize", [this](int w, int h) -> Error {
                 if (w <= 0 || h <= 0)
                   return Error("Window.SetSize: width and height must be positive");
                 OnUi([&] {
                   native_.Resize(w, h);
                   Remember();
                 });
                 return Error();
               }));
  bridge_->Add("Clipboard.SetText",
               Bind<std::string>("Clipboard.SetText", [](const std::string& text) {
                 if (Error err = pasteboard::SetContent(text))
                   log::Line("clipboard:", err.message());
                 return true;
               }));
  // The page's answer to "releaseView": let go (with what it wants back) or keep.
  bridge_->Add("Window.Release",
               Bind<bool, nlohmann::json>("Window.Release", [this](bool ok, const nlohmann::json& state) {
                 native_.Post([this, ok, state] {
                   if (releaseAsked_ == 0 || releaseAsked_ != hides_ || !hidden_ || released_) return;
                   if (!ok) {
                     releaseAsked_ = 0;
                     log::Line("view kept:", "the page holds unsaved edits");
                     return;
                   }
                   {
                     std::lock_guard lock(stateMu_);
                     pageState_ = state;
                   }
                   ReleaseView("hidden");
                 });
               }));
  // A new page is up and listens: the current round and what waited for it come
  // now, with what the page before it handed over.
  bridge_->Add("Window.Restore", Bind<>("Window.Restore", [this] {
                 nlohmann::json answer;
                 {
                   std::lock_guard lock(stateMu_);
                   nlohmann::json state = std::exchange(pageState_, nlohmann::json::object());
                   // A text the back end put in the box meanwhile wins over the one typed.
                   if (bridge_->Echoes() != echoesAtRelease_) state.erase("inputText");
                   answer = {{"replaced", std::exchange(replaced_, false)}, {"state", state}};
                 }
                 bridge_->Replay();
                 return answer;
               }));
  bridge_->Add("Browser.Open",
               Bind<std::string>("Browser.Open", [this](const std::string& url) -> Error {
                 if (!IsWebUri(url)) return Error("Browser.Open: only web addresses open");
                 OnUi([&] { OpenInBrowser(url); });
                 return Error();
               }));
}

void WindowCore::DeliverPending() {
  deliveryPending_ = false;
  if (gone_) return;
  // Each message goes as data to one listener of the page: a script per message
  // would be compiled and kept by the page's engine for every translated text.
  for (const PageMessage& message : bridge_->TakeMessages()) {
    std::string json = message.Json();
    if (!IsUtf8(json)) {
      log::Line("bridge: message for the page is not UTF-8, dropped:", message.function);
      continue;
    }
    native_.Deliver(json);
  }
}

void WindowCore::Remember() {
  if (gone_) return;
  const std::optional<Rect> r = native_.Geometry();
  if (!r) return;
  lastWidth_ = r->width;
  lastHeight_ = r->height;
  lastX_ = r->x;
  lastY_ = r->y;
}

void WindowCore::OpenInBrowser(const std::string& uri) {
  log::Line("open in browser:", uri);
  if (Error err = native_.OpenExternal(uri))
    log::Line("open in browser failed:", uri, err.message());
}

}  // namespace vesk::shell
