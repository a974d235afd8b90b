// The window on Windows: a Win32 window hosting a WebView2 view that shows the
// embedded page. The runtime calls back on this window's thread; page calls and
// the start-up step run on threads of their own and reach the window through
// SendMessage.
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "backend/common/log.h"
#include "backend/common/task_group.h"
#include "backend/common/wide_win32.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/pkg/tray/tray_win32.h"
#include "backend/shell/assets.h"
#include "backend/shell/placement.h"
#include "backend/shell/webview2.h"
#include "backend/shell/webview2_runtime.h"
#include "backend/shell/window.h"

namespace vesk::shell {
namespace {

using namespace webview2;
using win32::Utf8;
using win32::Wide;

constexpr wchar_t kClass[] = L"VeskTranslatorWindow";
// The page's origin. Nothing answers for .invalid, so a request the window does
// not serve itself fails instead of reaching the network.
constexpr char kOrigin[] = "https://app.vesk.invalid";
constexpr char kEntry[] = "https://app.vesk.invalid/index.html";
// If neither the theme nor the page's first load comes, show the window anyway.
constexpr UINT kShowAnywayMs = 10000;
constexpr UINT_PTR kShowAnywayTimer = 1;

// The page's background colours (frontend/src/styles/main.css).
constexpr COLORREF kLightBackground = RGB(0xff, 0xff, 0xff);
constexpr COLORREF kDarkBackground = RGB(0x1e, 0x1f, 0x22);

constexpr UINT kRunOnWindow = WM_APP + 1;  // lp: std::function<void()>*
constexpr UINT kRunScripts = WM_APP + 2;
constexpr UINT kCloseForExit = WM_APP + 3;  // lp: the reason, a static text

bool IsPageUri(std::string_view u) {
  std::string_view origin(kOrigin);
  return u.substr(0, origin.size()) == origin &&
         (u.size() == origin.size() || u[origin.size()] == '/' || u[origin.size()] == '?' ||
          u[origin.size()] == '#');
}

bool IsWebUri(std::string_view u) {
  return u.rfind("http://", 0) == 0 || u.rfind("https://", 0) == 0;
}

// "/assets/x.js" from "https://app.vesk.invalid/assets/x.js?v=1#top".
std::string PagePath(std::string_view u) {
  u.remove_prefix(std::string_view(kOrigin).size());
  u = u.substr(0, u.find_first_of("?#"));
  return std::string(u);
}

// Takes a string the runtime allocated.
std::string Take(LPWSTR text) {
  std::string out = text ? Utf8(text) : std::string();
  CoTaskMemFree(text);
  return out;
}

std::string HresultText(HRESULT hr) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
  return buf;
}

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { Reset(); }
  static Ref Share(T* p) {
    Ref r;
    r.p_ = p;
    if (p) p->AddRef();
    return r;
  }
  Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  Ref& operator=(Ref&& o) noexcept {
    if (this != &o) {
      Reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  void Reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  T** Out() {
    Reset();
    return &p_;
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// A completion or event handler calling fn.
template <class I, const IID& Iid, class... A>
class Callback final : public I {
 public:
  explicit Callback(std::function<HRESULT(A...)> fn) : fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<I*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A... a) override { return fn_(a...); }

 private:
  ~Callback() = default;
  std::function<HRESULT(A...)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Hands a new handler to register (the registration takes its own reference).
template <class I, const IID& Iid, class... A, class F>
Ref<I> Handler(F fn) {
  Ref<I> r = Ref<I>::Share(new Callback<I, Iid, A...>(std::move(fn)));
  r->Release();  // the one from new
  return r;
}

using EnvironmentDone = Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                 HRESULT, ICoreWebView2Environment*>;

std::vector<Rect> WorkAreas() {
  std::vector<Rect> areas;
  EnumDisplayMonitors(
      nullptr, nullptr,
      [](HMONITOR m, HDC, LPRECT, LPARAM p) -> BOOL {
        MONITORINFO info{};
        info.cbSize = sizeof info;
        if (GetMonitorInfoW(m, &info)) {
          const RECT& r = info.rcWork;
          reinterpret_cast<std::vector<Rect>*>(p)->push_back(
              {r.left, r.top, r.right - r.left, r.bottom - r.top});
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&areas));
  return areas;
}

std::wstring WebViewDataFolder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
    folder = std::wstring(local) + L"\\VeskTranslator\\WebView2";
  CoTaskMemFree(local);
  return folder;
}

void OpenInBrowser(const std::string& uri) {
  log::Line("open in browser:", uri);
  const auto result = reinterpret_cast<INT_PTR>(
      ShellExecuteW(nullptr, L"open", Wide(uri).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) log::Line("open in browser failed:", uri, std::to_string(result));
}

class Win32Shell final : public Shell {
 public:
  explicit Win32Shell(WindowOptions options) : options_(std::move(options)) {}

  Error Run(WebView2Runtime runtime);

  void Emit(const std::string& name, const nlohmann::json& args) override {
    if (bridge_) bridge_->Emit(name, args);
  }

  void ShowWindow() override {
    OnWindow([this] {
      if (!hwnd_) return;
      ::ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
      SetForegroundWindow(hwnd_);
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    });
  }

  void HideWindow() override {
    OnWindow([this] {
      if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
    });
  }

  bool Listening(const std::string& event) override {
    return bridge_ && bridge_->Listening(event);
  }

  void Quit() override {
    if (hwnd_) PostMessageW(hwnd_, kCloseForExit, 0, reinterpret_cast<LPARAM>("quit command"));
  }

  bool TrayShown() override { return tray_ && tray_->Shown(); }

  void SetTrayListen(bool on) override {
    OnWindow([this, on] {
      if (tray_) tray_->SetListen(on);
    });
  }

  void Notify(const std::string& title, const std::string& body) override {
    OnWindow([&] {
      const bool shown = tray_ && tray_->Notify(title, body);
      log::Line(shown ? "notification:" : "notification not shown:", title);
    });
  }

  std::pair<int, int> WindowSize() override {
    return OnWindow([this]() -> std::pair<int, int> {
      RememberGeometry();
      return {lastWidth_, lastHeight_};
    });
  }

  std::pair<int, int> WindowPosition() override {
    return OnWindow([this]() -> std::pair<int, int> {
      RememberGeometry();
      return {lastX_, lastY_};
    });
  }

  bool Dialog(const std::string& title, const std::string& message) override {
    return OnWindow([&] {
      const std::wstring caption = Wide(title.empty() ? "通知" : title);
      return MessageBoxW(hwnd_, Wide(message).c_str(), caption.c_str(),
                         MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
    });
  }

  std::string SelectFolder(const std::string& title, const std::string& start) override {
    return OnWindow([&] { return Choose(title, start, "", Choice::kFolder); });
  }

  std::string SelectFile(const std::string& title, const std::string& name, bool save) override {
    return OnWindow(
        [&] { return Choose(title, "", name, save ? Choice::kSaveFile : Choice::kOpenFile); });
  }

  Error OpenFolder(const std::string& path) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return Error("cannot open " + path + " (" + std::to_string(result) + ")");
    return Error();
  }

  void PlaceWindow(int x, int y, int width, int height) override {
    OnWindow([&] {
      if (!hwnd_ || width <= 0 || height <= 0) return;
      const int w = ToScreen(width), h = ToScreen(height);
      SetWindowPos(hwnd_, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (StoredPlace({x, y, w, h}, WorkAreas())) {
        // Before the first show this is where the window appears; ShowFirstTime leaves it.
        placed_ = true;
        SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
      } else if (shown_) {
        Center();
      }
      RememberGeometry();
    });
  }

  void SetTheme(const std::string& theme) override {
    OnWindow([&] {
      if (!hwnd_) return;
      // "auto" stays light, as on Linux: a guess that differed from the page's own
      // reading of the desktop would put the light page's text on a dark background.
      const bool dark = theme == "dark";
      // What shows until the view paints: the theme's colour, never a white flash.
      if (HBRUSH brush = CreateSolidBrush(dark ? kDarkBackground : kLightBackground)) {
        if (background_) DeleteObject(background_);
        background_ = brush;
      }
      InvalidateRect(hwnd_, nullptr, TRUE);
      ShowFirstTime();
    });
  }

 private:
  enum class Choice { kFolder, kOpenFile, kSaveFile };

  static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static BOOL WINAPI OnConsoleEvent(DWORD event);
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp);

  // Runs fn on the window's thread and waits for its result; at once when called
  // there. When the window is gone, fn does not run and the result is empty.
  template <class F>
  auto OnWindow(F fn) -> std::invoke_result_t<F> {
    using R = std::invoke_result_t<F>;
    if (GetCurrentThreadId() == windowThread_) return fn();
    if constexpr (std::is_void_v<R>) {
      std::function<void()> job = fn;
      if (hwnd_) SendMessageW(hwnd_, kRunOnWindow, 0, reinterpret_cast<LPARAM>(&job));
    } else {
      std::optional<R> result;
      std::function<void()> job = [&] { result = fn(); };
      if (hwnd_) SendMessageW(hwnd_, kRunOnWindow, 0, reinterpret_cast<LPARAM>(&job));
      return result ? std::move(*result) : R{};
    }
  }

  Error CreateWindowAndView(WebView2Runtime& runtime);
  void OnEnvironment(HRESULT hr, ICoreWebView2Environment* env);
  void OnController(HRESULT hr, ICoreWebView2Controller* controller);
  void Serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  void OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args);
  void OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void Fail(const std::string& why);
  void AddWindowOperations();
  void RunScripts();
  void ShowFirstTime();
  void RememberGeometry();
  // Sizes are kept, saved and given to the page at 96 dots per inch, as on Linux;
  // the window's are its screen's pixels.
  int ToScreen(int size) const;
  int FromScreen(int pixels) const;
  void FitView();
  void Center();
  void CloseForExit(const char* why);
  std::string Choose(const std::string& title, const std::string& start, const std::string& name,
                     Choice kind);

  WindowOptions options_;
  DWORD windowThread_ = 0;
  std::atomic<HWND> hwnd_{nullptr};
  TaskGroup tasks_;
  std::unique_ptr<Bridge> bridge_;
  std::unique_ptr<tray::NotifyTray> tray_;
  HICON icon_ = nullptr;
  HBRUSH background_ = nullptr;
  Ref<ICoreWebView2Environment> env_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  Error failure_;
  bool shown_ = false;
  // The window has its stored place; the first show keeps it there.
  bool placed_ = false;
  bool closing_ = false;
  std::atomic<bool> scriptsPending_{false};
  // The last known geometry (outer window rectangle), for saving when the window
  // is gone.
  std::atomic<int> lastWidth_{0}, lastHeight_{0}, lastX_{0}, lastY_{0};

  static std::atomic<Win32Shell*> current_;
};

std::atomic<Win32Shell*> Win32Shell::current_{nullptr};

Error Win32Shell::Run(WebView2Runtime runtime) {
  // The runtime's objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Error("window: COM: " + HresultText(com));
  windowThread_ = GetCurrentThreadId();
  current_ = this;

  bridge_ = std::make_unique<Bridge>(
      std::move(options_.methods),
      [this](std::function<void()> work) { tasks_.Run([work](std::stop_token) { work(); }); },
      [this] {
        if (!scriptsPending_.exchange(true)) PostMessageW(hwnd_, kRunScripts, 0, 0);
      });
  if (GetEnvironmentVariableW(L"VESK_TRACE_BRIDGE", nullptr, 0) > 0) {
    bridge_->onAnswered = [](const std::string& method, bool ok) {
      log::Line("bridge answered:", method, ok ? "ok" : "failed");
    };
    bridge_->onDelivered = [](const std::string& event) { log::Line("bridge delivered:", event); };
  }
  AddWindowOperations();

  if (Error err = CreateWindowAndView(runtime)) return err;
  // A console the program was started from may end it (Ctrl+C, its window
  // closed, log-off): keep what must survive first.
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  view_.Reset();
  controller_.Reset();
  env_.Reset();
  return failure_;
}

Error Win32Shell::CreateWindowAndView(WebView2Runtime& runtime) {
  // Windows (since Vista) and Wine read a PNG image as an icon resource.
  const std::string_view png = AppIconPng();
  icon_ = CreateIconFromResourceEx(reinterpret_cast<PBYTE>(const_cast<char*>(png.data())),
                                   static_cast<DWORD>(png.size()), TRUE, 0x00030000, 0, 0,
                                   LR_DEFAULTCOLOR);
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = StaticProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.hIcon = icon_;
  wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  // No class brush: WM_ERASEBKGND paints the theme's colour.
  background_ = CreateSolidBrush(kLightBackground);
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return Error("window: " + win32::ErrorText(GetLastError()));
  lastWidth_ = options_.width;
  lastHeight_ = options_.height;
  const UINT dpi = GetDpiForSystem();
  const int width = MulDiv(options_.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  const int height = MulDiv(options_.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  // Made centred on the primary screen, where a first start shows it: no move is
  // left between creation and the first show for a window manager to race with.
  int x = CW_USEDEFAULT, y = CW_USEDEFAULT;
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  if (GetMonitorInfoW(MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY), &screen)) {
    const RECT& area = screen.rcWork;
    x = area.left + (area.right - area.left - width) / 2;
    y = area.top + (area.bottom - area.top - height) / 2;
  }
  HWND hwnd = CreateWindowExW(0, kClass, Wide(options_.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                              width, height, nullptr, nullptr, wc.hInstance, this);
  if (!hwnd) return Error("window: " + win32::ErrorText(GetLastError()));
  if (icon_) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  RememberGeometry();

  tray_ = std::make_unique<tray::NotifyTray>(
      hwnd, icon_, TrayMenu(*this, options_, [this] { CloseForExit("quit from the tray"); }));

  log::Line("webview2:", Utf8(runtime.library));
  auto* done = new EnvironmentDone([this](HRESULT hr, ICoreWebView2Environment* env) {
    OnEnvironment(hr, env);
    return S_OK;
  });
  const HRESULT hr = runtime.createEnvironment(WebViewDataFolder(), done);
  done->Release();
  if (FAILED(hr)) {
    DestroyWindow(hwnd);
    return Error("WebView2: the environment was not created: " + HresultText(hr));
  }
  SetTimer(hwnd, kShowAnywayTimer, kShowAnywayMs, nullptr);
  // The configuration step runs while the runtime starts; what it asks of the
  // window (place, theme) waits for this thread's message loop, and the theme
  // shows the window.
  if (options_.startup) tasks_.Run([this](std::stop_token) { options_.startup(this); });
  return Error();
}

void Win32Shell::Fail(const std::string& why) {
  log::Line("webview2:", why);
  failure_ = Error("WebView2: " + why);
  closing_ = true;
  if (hwnd_) DestroyWindow(hwnd_);
}

void Win32Shell::OnEnvironment(HRESULT hr, ICoreWebView2Environment* env) {
  if (FAILED(hr) || !env) return Fail("the environment was not created: " + HresultText(hr));
  if (!hwnd_) return;
  env_ = Ref<ICoreWebView2Environment>::Share(env);
  auto done = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                      ICoreWebView2Controller*>([this](HRESULT hr, ICoreWebView2Controller* c) {
    OnController(hr, c);
    return S_OK;
  });
  hr = env_->CreateCoreWebView2Controller(hwnd_, done.get());
  if (FAILED(hr)) Fail("the view was not created: " + HresultText(hr));
}

void Win32Shell::OnController(HRESULT hr, ICoreWebView2Controller* controller) {
  if (FAILED(hr) || !controller) return Fail("the view was not created: " + HresultText(hr));
  if (!hwnd_) return;
  controller_ = Ref<ICoreWebView2Controller>::Share(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.Out())) || !view_)
    return Fail("the view has no web view");

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.Out())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDevToolsEnabled(GetEnvironmentVariableW(L"VESK_DEVTOOLS", nullptr, 0) > 0);
  }

  EventRegistrationToken token{};
  view_->add_NavigationStarting(
      Handler<ICoreWebView2NavigationStartingEventHandler,
              IID_ICoreWebView2NavigationStartingEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationStartingEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) {
            OnNavigationStarting(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NavigationCompleted(
      Handler<ICoreWebView2NavigationCompletedEventHandler,
              IID_ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2*,
              ICoreWebView2NavigationCompletedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2NavigationCompletedEventArgs* args) {
            BOOL ok = FALSE;
            if (args) args->get_IsSuccess(&ok);
            if (!ok) log::Line("page load failed");
            ShowFirstTime();
            return S_OK;
          })
          .get(),
      &token);
  view_->add_NewWindowRequested(
      Handler<ICoreWebView2NewWindowRequestedEventHandler,
              IID_ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2NewWindowRequestedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
            OnNewWindow(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_WebMessageReceived(
      Handler<ICoreWebView2WebMessageReceivedEventHandler,
              IID_ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
              ICoreWebView2WebMessageReceivedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
            OnWebMessage(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->add_WebResourceRequested(
      Handler<ICoreWebView2WebResourceRequestedEventHandler,
              IID_ICoreWebView2WebResourceRequestedEventHandler, ICoreWebView2*,
              ICoreWebView2WebResourceRequestedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
            Serve(args);
            return S_OK;
          })
          .get(),
      &token);
  view_->AddWebResourceRequestedFilter(Wide(std::string(kOrigin) + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  FitView();
  controller_->put_IsVisible(TRUE);
  // Shown already for its theme: the view takes the keyboard focus now.
  if (shown_ && GetForegroundWindow() == hwnd_)
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  const HRESULT navigated = view_->Navigate(Wide(kEntry).c_str());
  if (FAILED(navigated)) log::Line("page load failed:", HresultText(navigated));
}

void Win32Shell::Serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || !env_) return;
  Ref<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(request.Out())) || !request || FAILED(request->get_Uri(&raw)))
    return;
  const std::string uri = Take(raw);
  const EmbeddedFile* file = IsPageUri(uri) ? FindPageFile(PagePath(uri)) : nullptr;
  Ref<ICoreWebView2WebResourceResponse> response;
  if (!file) {
    env_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                    L"Content-Type: text/plain; charset=utf-8", response.Out());
  } else {
    Ref<IStream> body;
    *body.Out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->data.data()),
                                    static_cast<UINT>(file->data.size()));
    const std::string headers = "Content-Type: " + std::string(ContentType(file->path)) +
                                "\r\nContent-Security-Policy: " + kContentSecurityPolicy +
                                "\r\nX-Content-Type-Options: nosniff";
    env_->CreateWebResourceResponse(body.get(), 200, L"OK", Wide(headers).c_str(), response.Out());
  }
  if (response) args->put_Response(response.get());
}

void Win32Shell::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Uri(&raw))) return;
  const std::string uri = Take(raw);
  if (IsPageUri(uri)) {
    // A new document has no subscriptions and no calls waiting.
    bridge_->Reset();
    return;
  }
  // Nothing else opens inside the window; web links go to the system browser.
  args->put_Cancel(TRUE);
  if (IsWebUri(uri))
    OpenInBrowser(uri);
  else
    log::Line("navigation refused:", uri);
}

void Win32Shell::OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Uri(&raw))) return;
  const std::string uri = Take(raw);
  args->put_Handled(TRUE);
  if (IsWebUri(uri))
    OpenInBrowser(uri);
  else
    log::Line("new window refused:", uri);
}

void Win32Shell::OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Source(&raw))) return;
  // Only the embedded page may call the back end.
  if (!IsPageUri(Take(raw))) {
    log::Line("bridge: message from a foreign page dropped");
    return;
  }
  raw = nullptr;
  if (FAILED(args->TryGetWebMessageAsString(&raw))) {
    CoTaskMemFree(raw);
    log::Line("bridge: message is not a text");
    return;
  }
  bridge_->OnMessage(Take(raw));
}

void Win32Shell::AddWindowOperations() {
  bridge_->Add("Window.SetAlwaysOnTop", Bind<bool>("Window.SetAlwaysOnTop", [this](bool on) {
                 OnWindow([&] {
                   if (hwnd_)
                     SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                                  SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
                 });
               }));
  // Esc on the page: into the tray when one is shown, else down to the task bar.
  bridge_->Add("Window.Hide", Bind<>("Window.Hide", [this] {
                 if (TrayShown()) {
                   HideWindow();
                   return;
                 }
                 OnWindow([&] {
                   if (hwnd_) ::ShowWindow(hwnd_, SW_MINIMIZE);
                 });
               }));
  bridge_->Add("Window.Center", Bind<>("Window.Center", [this] { OnWindow([&] { Center(); }); }));
  bridge_->Add("Window.GetSize", Bind<>("Window.GetSize", [this] {
                 auto [w, h] = WindowSize();
                 return nlohmann::json{{"w", w}, {"h", h}};
               }));
  bridge_->Add("Window.SetSize", Bind<int, int>("Window.SetSize", [this](int w, int h) -> Error {
                 if (w <= 0 || h <= 0)
                   return Error("Window.SetSize: width and height must be positive");
                 OnWindow([&] {
                   if (hwnd_)
                     SetWindowPos(hwnd_, nullptr, 0, 0, ToScreen(w), ToScreen(h),
                                  SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
                   RememberGeometry();
                 });
                 return Error();
               }));
  bridge_->Add("Clipboard.SetText",
               Bind<std::string>("Clipboard.SetText", [](const std::string& text) {
                 pasteboard::SetContent(text);
                 return true;
               }));
  bridge_->Add("Browser.Open",
               Bind<std::string>("Browser.Open", [](const std::string& url) -> Error {
                 if (!IsWebUri(url)) return Error("Browser.Open: only web addresses open");
                 OpenInBrowser(url);
                 return Error();
               }));
}

void Win32Shell::RunScripts() {
  scriptsPending_ = false;
  if (!view_) return;
  for (const auto& script : bridge_->TakeScripts()) {
    auto done = Handler<ICoreWebView2ExecuteScriptCompletedHandler,
                        IID_ICoreWebView2ExecuteScriptCompletedHandler, HRESULT, LPCWSTR>(
        [](HRESULT, LPCWSTR) { return S_OK; });
    view_->ExecuteScript(Wide(script).c_str(), done.get());
  }
}

void Win32Shell::ShowFirstTime() {
  if (shown_ || !hwnd_ || closing_) return;
  shown_ = true;
  KillTimer(hwnd_, kShowAnywayTimer);
  if (!placed_) Center();
  ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  SetForegroundWindow(hwnd_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  RememberGeometry();
}

void Win32Shell::RememberGeometry() {
  RECT r;
  // A minimised window reports a place off the screen: keep the last real one.
  if (!hwnd_ || IsIconic(hwnd_) || !GetWindowRect(hwnd_, &r)) return;
  lastWidth_ = FromScreen(r.right - r.left);
  lastHeight_ = FromScreen(r.bottom - r.top);
  lastX_ = r.left;
  lastY_ = r.top;
}

int Win32Shell::ToScreen(int size) const {
  const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? MulDiv(size, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI) : size;
}

int Win32Shell::FromScreen(int pixels) const {
  const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? MulDiv(pixels, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)) : pixels;
}

void Win32Shell::FitView() {
  RECT client;
  if (controller_ && GetClientRect(hwnd_, &client)) controller_->put_Bounds(client);
}

void Win32Shell::Center() {
  if (!hwnd_) return;
  MONITORINFO info{};
  info.cbSize = sizeof info;
  RECT r;
  if (!GetMonitorInfoW(MonitorFromWindow(hwnd_, MONITOR_DEFAULTTOPRIMARY), &info) ||
      !GetWindowRect(hwnd_, &r))
    return;
  const RECT& area = info.rcWork;
  const int w = r.right - r.left, h = r.bottom - r.top;
  SetWindowPos(hwnd_, nullptr, area.left + (area.right - area.left - w) / 2,
               area.top + (area.bottom - area.top - h) / 2, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Win32Shell::CloseForExit(const char* why) {
  if (closing_) return;
  closing_ = true;
  log::Line("closing on", why);
  if (options_.beforeExit) options_.beforeExit(this);
  if (hwnd_) DestroyWindow(hwnd_);
}

std::string Win32Shell::Choose(const std::string& title, const std::string& start,
                               const std::string& name, Choice kind) {
  Ref<IFileDialog> dialog;
  const CLSID& cls = kind == Choice::kSaveFile ? CLSID_FileSaveDialog : CLSID_FileOpenDialog;
  if (FAILED(CoCreateInstance(cls, nullptr, CLSCTX_INPROC_SERVER, IID_IFileDialog,
                              reinterpret_cast<void**>(dialog.Out()))))
    return "";
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  options |= FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR;
  if (kind == Choice::kFolder) options |= FOS_PICKFOLDERS;
  if (kind == Choice::kSaveFile) options |= FOS_OVERWRITEPROMPT;
  dialog->SetOptions(options);
  if (!title.empty()) dialog->SetTitle(Wide(title).c_str());
  if (!name.empty()) dialog->SetFileName(Wide(name).c_str());
  if (!start.empty()) {
    Ref<IShellItem> folder;
    if (SUCCEEDED(SHCreateItemFromParsingName(Wide(start).c_str(), nullptr, IID_IShellItem,
                                              reinterpret_cast<void**>(folder.Out()))))
      dialog->SetFolder(folder.get());
  }
  if (dialog->Show(hwnd_) != S_OK) return "";
  Ref<IShellItem> item;
  PWSTR path = nullptr;
  if (FAILED(dialog->GetResult(item.Out())) || !item ||
      FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &path)))
    return "";
  return Take(path);
}

LRESULT CALLBACK Win32Shell::StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Shell*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Shell*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Proc(msg, wp, lp);
}

LRESULT Win32Shell::Proc(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  LRESULT handled = 0;
  if (tray_ && tray_->HandleMessage(msg, wp, lp, &handled)) return handled;
  switch (msg) {
    case kRunOnWindow:
      (*reinterpret_cast<std::function<void()>*>(lp))();
      return 0;
    case kRunScripts:
      RunScripts();
      return 0;
    case kCloseForExit:
      CloseForExit(reinterpret_cast<const char*>(lp));
      return 0;
    case WM_TIMER:
      if (wp == kShowAnywayTimer) ShowFirstTime();
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      if (!background_ || !GetClientRect(hwnd, &client)) return DefWindowProcW(hwnd, msg, wp, lp);
      FillRect(reinterpret_cast<HDC>(wp), &client, background_);
      return 1;
    }
    case WM_SIZE:
      FitView();
      RememberGeometry();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a screen of another scale: the size the system suggests keeps
      // the window's size on the new screen.
      const RECT* r = reinterpret_cast<const RECT*>(lp);
      SetWindowPos(hwnd, nullptr, r->left, r->top, r->right - r->left, r->bottom - r->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      return 0;
    }
    case WM_MOVE:
      RememberGeometry();
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      if (closing_) {
        DestroyWindow(hwnd);
        return 0;
      }
      if (options_.beforeClose && options_.beforeClose(this)) return 0;
      closing_ = true;
      DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) {
        log::Line("session ending:", "saving settings");
        if (options_.beforeExit) options_.beforeExit(this);
      }
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kShowAnywayTimer);
      tray_.reset();
      if (controller_) controller_->Close();
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

BOOL WINAPI Win32Shell::OnConsoleEvent(DWORD event) {
  static constexpr const char* kWhy[] = {"Ctrl+C", "Ctrl+Break", "console closed", "",
                                         "",       "log-off",    "shutdown"};
  Win32Shell* shell = current_;
  HWND hwnd = shell ? shell->hwnd_.load() : nullptr;
  if (!hwnd || event >= std::size(kWhy)) return FALSE;
  // This runs on a thread of the system's: the save happens on the window's.
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(hwnd, kCloseForExit, 0, reinterpret_cast<LPARAM>(kWhy[event]), SMTO_BLOCK,
                      5000, &ignored);
  return TRUE;
}

}  // namespace

Error Run(WindowOptions options) {
  // Without a runtime there is no page: say so and leave everything as it was.
  auto runtime = FindWebView2Runtime();
  if (!runtime) {
    MessageBoxW(nullptr, Wide(kWebView2MissingText).c_str(), Wide(kWebView2MissingTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return Error("the WebView2 runtime is missing");
  }
  // Background tasks hold the shell as their context until the process ends,
  // so it is never destroyed.
  auto* shell = new Win32Shell(std::move(options));
  return shell->Run(std::move(*runtime));
}

}  // namespace vesk::shell
