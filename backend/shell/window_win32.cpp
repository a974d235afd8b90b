// The window on Windows: a Win32 window hosting a WebView2 view that shows the
// embedded page; the behaviour is the window core's, this file is Win32's side of
// it. The runtime calls back on this window's thread; page calls and the start-up
// step run on threads of their own and reach the window through SendMessage.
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
#include "backend/common/wide_win32.h"
#include "backend/pkg/tray/tray.h"
#include "backend/shell/app_id.h"
#include "backend/shell/assets.h"
#include "backend/shell/native_window.h"
#include "backend/shell/webview2.h"
#include "backend/shell/webview2_runtime.h"
#include "backend/shell/window.h"
#include "backend/shell/window_core.h"

namespace vesk::shell {
namespace {

using namespace webview2;
using win32::Utf8;
using win32::Wide;

constexpr wchar_t kClass[] = L"VeskTranslatorWindow";
// The page's origin. Nothing answers for .invalid, so a request the window does
// not serve itself fails instead of reaching the network.
constexpr char kOrigin[] = "https://app.vesk.invalid";
// If neither the theme nor the page's first load comes, show the window anyway.
constexpr UINT kShowAnywayMs = 10000;
constexpr UINT_PTR kShowAnywayTimer = 1;
// A runtime that fails to make the environment or the view often succeeds on a
// second try (a browser process that was still ending, a profile still locked):
// this many more tries, this far apart, before the user is told.
constexpr int kCreateRetries = 2;
constexpr UINT kRetryMs = 300;
constexpr UINT_PTR kRetryTimer = 2;
// The runtime's word that the environment's browser process is gone: only a new
// environment can make a view.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

constexpr UINT kRunOnWindow = WM_APP + 1;   // lp: const std::function<void()>*, run
constexpr UINT kRunPosted = WM_APP + 2;     // lp: std::function<void()>*, run and freed
constexpr UINT kCloseForExit = WM_APP + 3;  // lp: the reason, a static text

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

std::wstring WebViewDataFolder() {
  PWSTR local = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)))
    folder = std::wstring(local) + L"\\VeskTranslator\\WebView2";
  CoTaskMemFree(local);
  return folder;
}

COLORREF Rgb(Colour c) { return RGB(c.r, c.g, c.b); }

class Win32Window final : public NativeWindow {
 public:
  explicit Win32Window(WindowOptions options) : options_(std::move(options)) {}

  Error Run(WebView2Runtime runtime);

  std::string Origin() const override { return kOrigin; }

  void RunOnUi(const std::function<void()>& fn) override {
    if (GetCurrentThreadId() == windowThread_) return fn();
    if (HWND h = hwnd_) SendMessageW(h, kRunOnWindow, 0, reinterpret_cast<LPARAM>(&fn));
  }

  void Post(std::function<void()> fn) override {
    HWND h = hwnd_;
    if (!h) return;
    auto* job = new std::function<void()>(std::move(fn));
    if (!PostMessageW(h, kRunPosted, 0, reinterpret_cast<LPARAM>(job))) delete job;
  }

  void Show() override {
    KillTimer(hwnd_, kShowAnywayTimer);
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    Focus();
  }

  void Raise() override {
    ::ShowWindow(hwnd_, IsIconic(hwnd_) ? SW_RESTORE : SW_SHOW);
    Focus();
  }

  void Hide() override { ::ShowWindow(hwnd_, SW_HIDE); }
  void Iconify() override { ::ShowWindow(hwnd_, SW_MINIMIZE); }

  std::optional<Rect> Geometry() override {
    RECT r;
    // A minimised window reports a place off the screen.
    if (IsIconic(hwnd_) || !GetWindowRect(hwnd_, &r)) return std::nullopt;
    return Rect{r.left, r.top, FromScreen(r.right - r.left), FromScreen(r.bottom - r.top)};
  }

  void Resize(int width, int height) override {
    SetWindowPos(hwnd_, nullptr, 0, 0, ToScreen(width), ToScreen(height),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Move(int x, int y) override {
    SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void Center() override;
  // Sizes are kept, saved and given to the page at 96 dots per inch, as on Linux;
  // the window's are its screen's pixels.
  int ToScreen(int size) override;
  std::vector<Rect> WorkAreas() override;

  Error SetKeepAbove(bool on) override {
    SetWindowPos(hwnd_, on ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    return Error();
  }

  void SetBackground(Colour colour) override {
    // What shows until the view paints (WM_ERASEBKGND).
    if (HBRUSH brush = CreateSolidBrush(Rgb(colour))) {
      if (background_) DeleteObject(background_);
      background_ = brush;
    }
    InvalidateRect(hwnd_, nullptr, TRUE);
  }

  // As data to the page's one listener on chrome.webview: no script is compiled.
  void Deliver(const std::string& json) override {
    if (!view_) return;
    const HRESULT hr = view_->PostWebMessageAsJson(Wide(json).c_str());
    if (FAILED(hr)) log::Line("bridge: message not posted:", HresultText(hr));
  }

  void Navigate(const std::string& uri) override {
    // A view still being made loads the page once it is there (OnController).
    if (!view_) return;
    const HRESULT navigated = view_->Navigate(Wide(uri).c_str());
    if (FAILED(navigated)) log::Line("page load failed:", HresultText(navigated));
  }

  Error OpenExternal(const std::string& url) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Wide(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result <= 32 ? Error(std::to_string(result)) : Error();
  }

  Error OpenFolder(const std::string& path) override {
    const auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", Wide(path).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return Error("cannot open " + path + " (" + std::to_string(result) + ")");
    return Error();
  }

  bool Ask(const std::string& title, const std::string& message) override {
    return MessageBoxW(hwnd_, Wide(message).c_str(), Wide(title).c_str(),
                       MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON1) == IDYES;
  }

  std::string Choose(Choice kind, const std::string& title, const std::string& start,
                     const std::string& name) override;

  // Balloons come from the tray icon; the window has none of its own.
  bool Notify(const std::string&, const std::string&) override { return false; }

  void Close() override {
    if (hwnd_) DestroyWindow(hwnd_);
  }

  // Made as at the start: a new environment, then its controller (asynchronously).
  void CreateView() override;
  // The controller and the environment go, and the runtime's processes with them.
  void DestroyView() override {
    ++viewGeneration_;
    if (hwnd_) KillTimer(hwnd_, kRetryTimer);
    if (controller_) controller_->Close();
    view_.Reset();
    controller_.Reset();
    env_.Reset();
  }

 private:
  static LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp);
  static BOOL WINAPI OnConsoleEvent(DWORD event);
  LRESULT Proc(UINT msg, WPARAM wp, LPARAM lp);

  Error CreateWindowAndView();
  void CreateEnvironment();
  void CreateController();
  void Retry(const std::string& what, HRESULT hr, bool newEnvironment);
  void OnEnvironment(HRESULT hr, ICoreWebView2Environment* env);
  void OnController(HRESULT hr, ICoreWebView2Controller* controller);
  void Serve(ICoreWebView2WebResourceRequestedEventArgs* args);
  void OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args);
  void OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args);
  void OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args);
  void Fail(const std::string& why);
  void Focus();
  int FromScreen(int pixels) const;
  void FitView();

  WindowOptions options_;  // until the core takes them
  WebView2Runtime runtime_;
  int failures_ = 0;               // of making the environment or the view
  bool retryEnvironment_ = false;  // the next try starts from a new environment
  std::unique_ptr<WindowCore> core_;
  DWORD windowThread_ = 0;
  std::atomic<HWND> hwnd_{nullptr};
  HICON icon_ = nullptr;
  HBRUSH background_ = nullptr;
  Ref<ICoreWebView2Environment> env_;
  Ref<ICoreWebView2Controller> controller_;
  Ref<ICoreWebView2> view_;
  Error failure_;
  // Counts destroyed views: a creation that finishes for one of them is let go.
  unsigned viewGeneration_ = 0;

  static std::atomic<Win32Window*> current_;
};

std::atomic<Win32Window*> Win32Window::current_{nullptr};

Error Win32Window::Run(WebView2Runtime runtime) {
  runtime_ = std::move(runtime);
  // The runtime's objects live in this thread's single-threaded apartment.
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (FAILED(com)) return Error("window: COM: " + HresultText(com));
  windowThread_ = GetCurrentThreadId();
  core_ = std::make_unique<WindowCore>(*this, std::move(options_));
  current_ = this;

  if (Error err = CreateWindowAndView()) return err;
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

Error Win32Window::CreateWindowAndView() {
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
  background_ = CreateSolidBrush(Rgb(kLightBackground));
  wc.lpszClassName = kClass;
  if (!RegisterClassExW(&wc)) return Error("window: " + win32::ErrorText(GetLastError()));
  const WindowOptions& options = core_->Options();
  const UINT dpi = GetDpiForSystem();
  const int width = MulDiv(options.width, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
  const int height = MulDiv(options.height, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI);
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
  HWND hwnd = CreateWindowExW(0, kClass, Wide(options.title).c_str(), WS_OVERLAPPEDWINDOW, x, y,
                              width, height, nullptr, nullptr, wc.hInstance, this);
  if (!hwnd) return Error("window: " + win32::ErrorText(GetLastError()));
  if (icon_) {
    SendMessageW(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon_));
    SendMessageW(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon_));
  }
  core_->OnGeometryChanged();
  core_->SetTray(tray::NewNative(core_->TrayMenu(), {.window = hwnd, .icon = icon_}));

  log::Line("webview2:", Utf8(runtime_.library));
  CreateEnvironment();
  SetTimer(hwnd, kShowAnywayTimer, kShowAnywayMs, nullptr);
  // The configuration step runs while the runtime starts.
  core_->Start();
  return Error();
}

void Win32Window::Fail(const std::string& why) {
  log::Line("webview2:", why);
  failure_ = Error("WebView2: " + why);
  // Out of the runtime's callback before the box's own message loop runs.
  Post([this, why] {
    MessageBoxW(hwnd_, Wide(std::string(kWebView2FailedText) + "\n\n(" + why + ")").c_str(),
                Wide(kWebView2MissingTitle).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    core_->Abandon();
  });
}

void Win32Window::CreateView() {
  if (env_ || !hwnd_) return;
  failures_ = 0;
  CreateEnvironment();
}

void Win32Window::CreateEnvironment() {
  env_.Reset();
  auto* done = new EnvironmentDone([this, generation = viewGeneration_](
                                       HRESULT hr, ICoreWebView2Environment* env) {
    if (generation == viewGeneration_) OnEnvironment(hr, env);
    return S_OK;
  });
  const HRESULT hr = runtime_.createEnvironment(WebViewDataFolder(), done);
  done->Release();
  if (FAILED(hr)) Retry("the environment was not created", hr, true);
}

void Win32Window::CreateController() {
  auto done = Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                      IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                      ICoreWebView2Controller*>(
      [this, generation = viewGeneration_](HRESULT hr, ICoreWebView2Controller* c) {
        if (generation == viewGeneration_) OnController(hr, c);
        return S_OK;
      });
  const HRESULT hr = env_->CreateCoreWebView2Controller(hwnd_, done.get());
  if (FAILED(hr)) Retry("the view was not created", hr, hr == kInvalidState);
}

void Win32Window::Retry(const std::string& what, HRESULT hr, bool newEnvironment) {
  if (!hwnd_) return;
  if (++failures_ > kCreateRetries) return Fail(what + ": " + HresultText(hr));
  log::Line("webview2:", what + ": " + HresultText(hr) + ", trying again");
  retryEnvironment_ = newEnvironment || !env_;
  SetTimer(hwnd_, kRetryTimer, kRetryMs, nullptr);
}

void Win32Window::OnEnvironment(HRESULT hr, ICoreWebView2Environment* env) {
  // Closed meanwhile: nothing is left to show.
  if (!hwnd_) return;
  if (FAILED(hr) || !env)
    return Retry("the environment was not created", FAILED(hr) ? hr : E_POINTER, true);
  env_ = Ref<ICoreWebView2Environment>::Share(env);
  CreateController();
}

void Win32Window::OnController(HRESULT hr, ICoreWebView2Controller* controller) {
  // E_ABORT: the window was destroyed before the view was made (a close or quit
  // right after the start), which is an ordinary end.
  if (hr == E_ABORT || !hwnd_) return;
  if (FAILED(hr) || !controller)
    return Retry("the view was not created", FAILED(hr) ? hr : E_POINTER, hr == kInvalidState);
  controller_ = Ref<ICoreWebView2Controller>::Share(controller);
  if (FAILED(controller_->get_CoreWebView2(view_.Out())) || !view_)
    return Fail("the view has no web view");

  Ref<ICoreWebView2Settings> settings;
  if (SUCCEEDED(view_->get_Settings(settings.Out())) && settings) {
    settings->put_IsWebMessageEnabled(TRUE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    // The page is laid out for one size; the GTK view does not zoom either.
    settings->put_IsZoomControlEnabled(FALSE);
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
            core_->ShowFirstTime();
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
  // A browser or page process that died takes the page with it: the core makes
  // the view again and the page comes back from the back end.
  view_->add_ProcessFailed(
      Handler<ICoreWebView2ProcessFailedEventHandler, IID_ICoreWebView2ProcessFailedEventHandler,
              ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs*>(
          [this](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind =
                COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED;
            if (args) args->get_ProcessFailedKind(&kind);
            const char* why = kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED
                                  ? "page process exited"
                              : kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE
                                  ? "page process not responding"
                                  : "browser process exited";
            // Not inside the runtime's own event: the view goes away.
            Post([this, why] { core_->OnViewFailed(why); });
            return S_OK;
          })
          .get(),
      &token);
  view_->AddWebResourceRequestedFilter(Wide(std::string(kOrigin) + "/*").c_str(),
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);

  FitView();
  controller_->put_IsVisible(TRUE);
  // Shown already for its theme: the view takes the keyboard focus now.
  if (IsWindowVisible(hwnd_) && GetForegroundWindow() == hwnd_)
    controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
  core_->LoadPage();
}

void Win32Window::Serve(ICoreWebView2WebResourceRequestedEventArgs* args) {
  if (!args || !env_) return;
  Ref<ICoreWebView2WebResourceRequest> request;
  LPWSTR raw = nullptr;
  if (FAILED(args->get_Request(request.Out())) || !request || FAILED(request->get_Uri(&raw)))
    return;
  const EmbeddedFile* file = core_->PageFile(Take(raw));
  Ref<ICoreWebView2WebResourceResponse> response;
  if (!file) {
    env_->CreateWebResourceResponse(nullptr, 404, L"Not Found",
                                    L"Content-Type: text/plain; charset=utf-8", response.Out());
  } else {
    Ref<IStream> body;
    *body.Out() = SHCreateMemStream(reinterpret_cast<const BYTE*>(file->data.data()),
                                    static_cast<UINT>(file->data.size()));
    std::string headers;
    for (const auto& [name, value] : WindowCore::PageHeaders(*file))
      headers += (headers.empty() ? "" : "\r\n") + name + ": " + value;
    env_->CreateWebResourceResponse(body.get(), 200, L"OK", Wide(headers).c_str(), response.Out());
  }
  if (response) args->put_Response(response.get());
}

void Win32Window::OnNavigationStarting(ICoreWebView2NavigationStartingEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Uri(&raw))) return;
  if (core_->AllowNavigation(Take(raw), false))
    core_->OnLoadStarted();
  else
    args->put_Cancel(TRUE);
}

void Win32Window::OnNewWindow(ICoreWebView2NewWindowRequestedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Uri(&raw))) return;
  args->put_Handled(TRUE);
  core_->AllowNavigation(Take(raw), true);
}

void Win32Window::OnWebMessage(ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR raw = nullptr;
  if (!args || FAILED(args->get_Source(&raw))) return;
  const std::string source = Take(raw);
  raw = nullptr;
  std::optional<std::string> text;
  if (SUCCEEDED(args->TryGetWebMessageAsString(&raw)))
    text = Take(raw);
  else
    CoTaskMemFree(raw);
  core_->OnPageMessage(source, text ? std::optional<std::string_view>(*text) : std::nullopt);
}

void Win32Window::Focus() {
  SetForegroundWindow(hwnd_);
  if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
}

std::vector<Rect> Win32Window::WorkAreas() {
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

int Win32Window::ToScreen(int size) {
  const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? MulDiv(size, static_cast<int>(dpi), USER_DEFAULT_SCREEN_DPI) : size;
}

int Win32Window::FromScreen(int pixels) const {
  const UINT dpi = hwnd_ ? GetDpiForWindow(hwnd_) : 0;
  return dpi ? MulDiv(pixels, USER_DEFAULT_SCREEN_DPI, static_cast<int>(dpi)) : pixels;
}

void Win32Window::FitView() {
  RECT client;
  if (controller_ && GetClientRect(hwnd_, &client)) controller_->put_Bounds(client);
}

void Win32Window::Center() {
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

std::string Win32Window::Choose(Choice kind, const std::string& title, const std::string& start,
                                const std::string& name) {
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

LRESULT CALLBACK Win32Window::StaticProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_NCCREATE) {
    auto* self = static_cast<Win32Window*>(reinterpret_cast<CREATESTRUCTW*>(lp)->lpCreateParams);
    self->hwnd_ = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!self) return DefWindowProcW(hwnd, msg, wp, lp);
  return self->Proc(msg, wp, lp);
}

LRESULT Win32Window::Proc(UINT msg, WPARAM wp, LPARAM lp) {
  HWND hwnd = hwnd_;
  LRESULT handled = 0;
  if (tray::Tray* tray = core_->Tray(); tray && tray->HandleMessage(msg, wp, lp, &handled))
    return handled;
  switch (msg) {
    case kRunOnWindow:
      (*reinterpret_cast<const std::function<void()>*>(lp))();
      return 0;
    case kRunPosted: {
      std::unique_ptr<std::function<void()>> job(reinterpret_cast<std::function<void()>*>(lp));
      (*job)();
      return 0;
    }
    case kCloseForExit:
      core_->CloseForExit(reinterpret_cast<const char*>(lp));
      return 0;
    case WM_TIMER:
      if (wp == kRetryTimer) {
        KillTimer(hwnd, kRetryTimer);
        if (retryEnvironment_)
          CreateEnvironment();
        else
          CreateController();
      } else if (wp == kShowAnywayTimer) {
        KillTimer(hwnd, kShowAnywayTimer);
        core_->ShowFirstTime();
      }
      return 0;
    case WM_ERASEBKGND: {
      RECT client;
      if (!background_ || !GetClientRect(hwnd, &client)) return DefWindowProcW(hwnd, msg, wp, lp);
      FillRect(reinterpret_cast<HDC>(wp), &client, background_);
      return 1;
    }
    case WM_SIZE:
      FitView();
      core_->OnGeometryChanged();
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
      core_->OnGeometryChanged();
      if (controller_) controller_->NotifyParentWindowPositionChanged();
      return 0;
    case WM_SETFOCUS:
      if (controller_) controller_->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
      return 0;
    case WM_CLOSE:
      if (core_->OnCloseRequested()) DestroyWindow(hwnd);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;
    case WM_ENDSESSION:
      if (wp) core_->OnSessionEnd();
      return 0;
    case WM_DESTROY:
      KillTimer(hwnd, kShowAnywayTimer);
      KillTimer(hwnd, kRetryTimer);
      core_->OnWindowGone();
      core_->SetTray(nullptr);
      if (controller_) controller_->Close();
      hwnd_ = nullptr;
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

BOOL WINAPI Win32Window::OnConsoleEvent(DWORD event) {
  static constexpr const char* kWhy[] = {"Ctrl+C", "Ctrl+Break", "console closed", "",
                                         "",       "log-off",    "shutdown"};
  Win32Window* shell = current_;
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
  // Before any window exists: the taskbar groups by it from the first one on.
  SetCurrentProcessExplicitAppUserModelID(kAppUserModelId);
  // Without a runtime there is no page: say so and leave everything as it was.
  auto runtime = FindWebView2Runtime();
  if (!runtime) {
    MessageBoxW(nullptr, Wide(kWebView2MissingText).c_str(), Wide(kWebView2MissingTitle).c_str(),
                MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    return Error("the WebView2 runtime is missing");
  }
  // Background tasks hold the shell as their context until the process ends,
  // so it is never destroyed.
  auto* shell = new Win32Window(std::move(options));
  return shell->Run(std::move(*runtime));
}

}  // namespace vesk::shell
