// A stand-in for the WebView2 runtime's EmbeddedBrowserWebView.dll, so the Windows
// window runs its real code under Wine. It implements the interfaces of
// backend/shell/webview2.h with a "page" that the tests play:
//  - the tests find its message-only window (class VeskWebView2Double) and send it
//    WM_COPYDATA commands (post a web message, navigate, open a new window,
//    request a resource), carried out on the window's thread as the runtime would;
//  - what the window does to the view (responses served, navigations allowed or
//    cancelled, scripts run, messages posted to the page's listener, close) is
//    appended as one JSON object per line to the file named by VESK_WEBVIEW2_DOUBLE_LOG.
// VESK_WEBVIEW2_DOUBLE_FAIL makes it fail as the runtime can (comma-separated):
//  - "environment": the first environment is not created (E_FAIL);
//  - "environment-always": no environment is ever created;
//  - "controller-invalid-state": the first environment's browser process is gone,
//    so its views fail with HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
//  - "controller-pending": views are never made; a view asked for gets E_ABORT
//    when its parent window is destroyed, before DestroyWindow returns;
//  - "browser-process-exited", "render-process-exited": once, after the first page
//    has loaded, the view reports that process gone (ProcessFailed); after the
//    browser process its environment makes no views any more.
// A closed view raises no events; a call on it fails with ERROR_INVALID_STATE and
// is logged ("call after close"). An environment logs when its last reference goes.
#include <objbase.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "backend/common/wide_win32.h"
#include "backend/shell/webview2.h"
#include "win32/webview2_double/double_commands.h"

namespace {

using namespace vesk::webview2;
using vesk::win32::Utf8;
using vesk::win32::Wide;

// Appends one entry as a line of JSON. The path is read from the environment and the file opened
// and closed for each entry, so a reader in another process can see the line as soon as the call
// returns. Without the variable nothing is written and the double works as usual.
void Log(const nlohmann::json& entry) {
  static std::mutex mu;
  char path[MAX_PATH * 3];
  const DWORD n = GetEnvironmentVariableA("VESK_WEBVIEW2_DOUBLE_LOG", path, sizeof path);
  // GetEnvironmentVariableA returns 0 for an unset variable and the needed size when the buffer is
  // too small. Both cases drop the entry, so a path that did not fit is never opened.
  if (n == 0 || n >= sizeof path) return;
  std::lock_guard lock(mu);
  if (FILE* f = std::fopen(path, "ab")) {
    // Indent -1 keeps the object on one line, and line breaks inside strings are escaped, so one
    // line is one entry. The replace handler matters because dump throws on invalid UTF-8 by
    // default; here bad bytes become the replacement character.
    const std::string line = entry.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

// Hands a string to the caller the COM way: memory from CoTaskMemAlloc that the caller frees with
// CoTaskMemFree. The terminator is counted in the size, so "GET" takes (3 + 1) * 2 = 8 bytes. An
// empty string still yields an allocated, terminated buffer.
HRESULT OutString(const std::wstring& value, LPWSTR* out) {
  if (!out) return E_POINTER;
  const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);
  *out = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (!*out) return E_OUTOFMEMORY;
  std::memcpy(*out, value.c_str(), bytes);
  return S_OK;
}

// Reference counting and QueryInterface for one interface.
template <class I, const IID& Iid>
class Com : public I {
 public:
  // Release deletes through a Com pointer, so the destructor has to be virtual for the derived
  // members to be released and for Environment's destructor to log.
  virtual ~Com() = default;
  // Answers for IUnknown and the one interface given as Iid. A successful query adds a reference
  // that the caller must release; a failed one sets the output to null.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, Iid)) {
      *out = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Starts at one: a new object already belongs to whoever created it. That reference is adopted
  // by a Ref or passed to the caller as it is, so an extra AddRef after new would leave the object
  // alive for good.
  std::atomic<ULONG> refs_{1};
};

// Owns one reference.
template <class T>
class Ref {
 public:
  Ref() = default;
  // For a pointer whose reference the caller already owns, such as the result of new. A borrowed
  // pointer, such as a method's parameter, goes through Share, or it would be released once too
  // often.
  explicit Ref(T* p) : p_(p) {}  // adopts
  // With copy operations declared and no move operations, std::move on a Ref makes a counted copy.
  // The source keeps its own reference until it is destroyed.
  Ref(const Ref& o) : p_(o.p_) {
    if (p_) p_->AddRef();
  }
  Ref& operator=(const Ref& o) {
    // The new reference is taken before the old one is dropped. On assignment to itself the count
    // goes 1, 2, 1; in the other order it would reach 0 and delete the object that is about to be
    // stored.
    if (o.p_) o.p_->AddRef();
    if (p_) p_->Release();
    p_ = o.p_;
    return *this;
  }
  ~Ref() {
    if (p_) p_->Release();
  }
  // Takes an additional reference on a borrowed pointer, leaving the caller's own reference
  // untouched. Null gives an empty Ref.
  static Ref Share(T* p) {
    if (p) p->AddRef();
    return Ref(p);
  }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Tells whether a failure mode is listed. The variable is read on each call, so a change made
// while the process runs takes effect at the next check.
bool Failing(const char* mode) {
  char modes[256] = {};
  const DWORD n = GetEnvironmentVariableA("VESK_WEBVIEW2_DOUBLE_FAIL", modes, sizeof modes);
  if (n == 0 || n >= sizeof modes) return false;
  // The commas around the list and around the name make the search match whole names. With the
  // list "environment-always", ",environment," is not found in ",environment-always,". Spaces are
  // not trimmed, so the names must be joined by commas alone.
  const std::string list = "," + std::string(modes) + ",";
  return list.find("," + std::string(mode) + ",") != std::string::npos;
}

// The double's own window on the thread that created the environment: it runs
// completions later, as the runtime does, and takes the tests' commands.
constexpr wchar_t kClass[] = L"VeskWebView2Double";
// A message in the application's own range, meant for kClass windows alone. Its lParam is a
// pointer to a heap-allocated function that DoubleProc takes over and deletes.
constexpr UINT kRunLater = WM_APP + 1;
// Made once by EnsureWindow and kept from then on. The thread that made it is the one on which
// posted completions and the tests' commands run, so that thread must pump messages for anything
// to complete.
HWND g_window = nullptr;

// Puts a copy of the function on the heap and posts it, so it runs after the current call has
// returned to the message loop. Objects needed by then must be held by the captured values, as the
// callers do with Ref. EnsureWindow has to come first: a message posted to a null window reaches
// no window procedure.
void Later(std::function<void()> fn) {
  PostMessageW(g_window, kRunLater, 0, reinterpret_cast<LPARAM>(new std::function<void()>(fn)));
}

// Declared ahead because DoubleProc passes commands to OnCommand, whose body needs the complete
// WebView class further down.
class WebView;
// The view that receives the tests' commands, without a reference of its own. It is set when a
// view is made, so the newest view takes over, and Controller::Close clears it.
WebView* g_view = nullptr;
LRESULT OnCommand(const COPYDATASTRUCT& data);

// Runs posted functions and takes commands. WM_COPYDATA is sent rather than posted, so the sender
// waits and gets OnCommand's result, and the handlers called directly by the command have finished
// before the sender goes on.
LRESULT CALLBACK DoubleProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == kRunLater) {
    // Ownership is taken before the call, so the function and the references it captured are
    // released when this block ends.
    std::unique_ptr<std::function<void()>> fn(reinterpret_cast<std::function<void()>*>(lp));
    (*fn)();
    return 0;
  }
  if (msg == WM_COPYDATA && lp) return OnCommand(*reinterpret_cast<COPYDATASTRUCT*>(lp));
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// The result of RegisterClassExW is not used: registering a name again fails and leaves the first
// class in force, which is what HoldUntilDestroyed relies on when it registers for each pending
// view.
void Register(const wchar_t* name, WNDPROC proc) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = name;
  RegisterClassExW(&wc);
}

void EnsureWindow() {
  if (g_window) return;
  Register(kClass, DoubleProc);
  // HWND_MESSAGE makes a message-only window: it is never shown and EnumWindows does not list it,
  // so a search for it has to name HWND_MESSAGE as the parent.
  g_window = CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             GetModuleHandleW(nullptr), nullptr);
}

// Event handlers by token.
template <class H>
class Handlers {
 public:
  HRESULT Add(H* h, EventRegistrationToken* token) {
    if (!h || !token) return E_INVALIDARG;
    // Tokens count up from 1 and are not reused, so a token with value 0 never names a handler.
    // Since the map is ordered by token, Each calls the handlers in the order in which they were
    // added.
    token->value = ++next_;
    list_[token->value] = Ref<H>::Share(h);
    return S_OK;
  }
  // An unknown or already removed token erases nothing and still returns S_OK.
  HRESULT Remove(EventRegistrationToken token) {
    list_.erase(token.value);
    return S_OK;
  }
  template <class F>
  void Each(F fn) {
    // Works on a copy because a handler may add or remove handlers while it runs, which could
    // invalidate an iterator into list_. The copy also holds references, so a handler removed
    // during the loop stays alive and is still called in this round.
    auto copy = list_;
    for (auto& [_, h] : copy) fn(h.get());
  }

 private:
  std::map<__int64, Ref<H>> list_;
  __int64 next_ = 0;
};

// Keeps the view's switches in one map under short names, with the interface's getters and setters
// passing through Get and Put. All of them start as TRUE, so the log shows just what the window
// sets explicitly.
class Settings final : public Com<ICoreWebView2Settings, IID_ICoreWebView2Settings> {
 public:
  std::map<std::string, BOOL> values{
      {"script", TRUE},      {"webMessage", TRUE}, {"dialogs", TRUE},
      {"statusBar", TRUE},   {"devTools", TRUE},   {"contextMenus", TRUE},
      {"hostObjects", TRUE}, {"zoom", TRUE},       {"errorPage", TRUE}};

 private:
  HRESULT Get(const char* name, BOOL* v) {
    if (!v) return E_POINTER;
    *v = values[name];
    return S_OK;
  }
  HRESULT Put(const char* name, BOOL v) {
    values[name] = v;
    // BOOL is an integer type; the comparison makes the logged value a JSON true or false instead
    // of a number. Setting a value equal to the current one is logged too.
    Log({{"event", "setting"}, {"name", name}, {"value", v != FALSE}});
    return S_OK;
  }

 public:
  HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* v) override { return Get("script", v); }
  HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL v) override { return Put("script", v); }
  HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* v) override {
    return Get("webMessage", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL v) override {
    return Put("webMessage", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* v) override {
    return Get("dialogs", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL v) override {
    return Put("dialogs", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* v) override { return Get("statusBar", v); }
  HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL v) override { return Put("statusBar", v); }
  HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* v) override { return Get("devTools", v); }
  HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL v) override { return Put("devTools", v); }
  HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* v) override {
    return Get("contextMenus", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL v) override {
    return Put("contextMenus", v);
  }
  HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* v) override {
    return Get("hostObjects", v);
  }
  HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL v) override {
    return Put("hostObjects", v);
  }
  HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* v) override { return Get("zoom", v); }
  HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL v) override { return Put("zoom", v); }
  HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* v) override {
    return Get("errorPage", v);
  }
  HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL v) override {
    return Put("errorPage", v);
  }
};

// The answer the window builds for a resource request. It shares the content stream with its
// creator instead of copying the bytes, so the bytes are read when Body is called, not when the
// response is made.
class Response final
    : public Com<ICoreWebView2WebResourceResponse, IID_ICoreWebView2WebResourceResponse> {
 public:
  Response(IStream* content, int status, std::wstring reason, std::wstring headers)
      : content_(Ref<IStream>::Share(content)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  // Reads the whole stream from its start, because the position may be anywhere after the creator
  // has written to it. Blocks are read until one comes back empty: 5000 bytes arrive as 4096, then
  // 904, then 0. No stream gives an empty body, and the position is left at the end.
  std::string Body() const {
    std::string body;
    if (!content_) return body;
    LARGE_INTEGER zero{};
    content_->Seek(zero, STREAM_SEEK_SET, nullptr);
    char buf[4096];
    ULONG got = 0;
    while (SUCCEEDED(content_->Read(buf, sizeof buf, &got)) && got > 0) body.append(buf, got);
    return body;
  }
  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const std::wstring& headers() const { return headers_; }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = content_.get();
    // The caller receives its own reference and must release it; a response without content gives
    // null and S_OK.
    if (*content) (*content)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* content) override {
    content_ = Ref<IStream>::Share(content);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    if (!status) return E_POINTER;
    *status = status_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return OutString(reason_, reason);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    // A null string is stored as empty, since building a std::wstring from a null pointer is
    // undefined.
    reason_ = reason ? reason : L"";
    return S_OK;
  }

 private:
  Ref<IStream> content_;
  int status_;
  std::wstring reason_, headers_;
};

// Describes a request by its address alone: the method reads as GET whatever is put, the content
// is null, and the headers are not available.
class Request final
    : public Com<ICoreWebView2WebResourceRequest, IID_ICoreWebView2WebResourceRequest> {
 public:
  explicit Request(std::wstring uri) : uri_(std::move(uri)) {}
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return OutString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) override {
    uri_ = uri ? uri : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return OutString(L"GET", method);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** content) override {
    if (!content) return E_POINTER;
    *content = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring uri_;
};

// Carries one request to the handlers and brings their answer back. Fetch creates it, passes it to
// each handler in turn and then looks at response(), which stays null if none of them put one.
class ResourceArgs final : public Com<ICoreWebView2WebResourceRequestedEventArgs,
                                      IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(std::wstring uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : request_(new Request(std::move(uri))), context_(context) {}
  Response* response() const { return response_.get(); }

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (!request) return E_POINTER;
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = response_.get();
    if (*response) (*response)->AddRef();
    return S_OK;
  }
  // The pointer must come from CreateWebResourceResponse, because the cast to Response is not
  // checked. A reference is kept so the answer outlives the handler's own release. A later put
  // replaces an earlier one, and null clears it.
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    // Only responses made by this environment are accepted, as with the runtime.
    response_ = Ref<Response>::Share(static_cast<Response*>(response));
    return S_OK;
  }
  // With no deferral to be had, a handler must put its response before Invoke returns; Fetch reads
  // it right after the last handler.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    if (!context) return E_POINTER;
    *context = context_;
    return S_OK;
  }

 private:
  Ref<Request> request_;
  Ref<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// Lets the handlers stop a navigation. Load reads cancelled() after all of them have run, so the
// value put last decides, and a later handler can undo an earlier cancel.
class StartingArgs final : public Com<ICoreWebView2NavigationStartingEventArgs,
                                      IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  StartingArgs(std::wstring uri, bool user, UINT64 id)
      : uri_(std::move(uri)), user_(user), id_(id) {}
  bool cancelled() const { return cancel_; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return OutString(uri_, uri); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = user_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = cancel_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL v) override {
    cancel_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    if (!v) return E_POINTER;
    *v = id_;
    return S_OK;
  }

 private:
  std::wstring uri_;
  bool user_;
  UINT64 id_;
  bool cancel_ = false;
};

// Reports the end of a navigation under the same id as its StartingArgs, so a handler can pair the
// two. A cancelled navigation never gets this far.
class CompletedArgs final : public Com<ICoreWebView2NavigationCompletedEventArgs,
                                       IID_ICoreWebView2NavigationCompletedEventArgs> {
 public:
  CompletedArgs(bool ok, UINT64 id) : ok_(ok), id_(id) {}
  HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = ok_;
    return S_OK;
  }
  // Gives the unknown status for successes and failures alike, so get_IsSuccess is the method that
  // tells them apart.
  HRESULT STDMETHODCALLTYPE get_WebErrorStatus(COREWEBVIEW2_WEB_ERROR_STATUS* v) override {
    if (!v) return E_POINTER;
    *v = COREWEBVIEW2_WEB_ERROR_STATUS_UNKNOWN;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* v) override {
    if (!v) return E_POINTER;
    *v = id_;
    return S_OK;
  }

 private:
  bool ok_;
  UINT64 id_;
};

class MessageArgs final : public Com<ICoreWebView2WebMessageReceivedEventArgs,
                                     IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring text)
      : source_(std::move(source)), text_(std::move(text)) {}
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* v) override { return OutString(source_, v); }
  // The page posts plain text, so its JSON form is a quoted string: the text a"b becomes "a\"b".
  // The text passes through UTF-8 because the JSON library works on UTF-8 strings.
  // TryGetWebMessageAsString returns the same text unquoted.
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* v) override {
    return OutString(Wide(nlohmann::json(Utf8(text_)).dump()), v);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* v) override {
    return OutString(text_, v);
  }

 private:
  std::wstring source_, text_;
};

// Asks the window what to do with an address meant for a new window. No window is ever opened
// here: the outcome is just the handled flag, which OpenWindow logs.
class NewWindowArgs final : public Com<ICoreWebView2NewWindowRequestedEventArgs,
                                       IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  explicit NewWindowArgs(std::wstring uri) : uri_(std::move(uri)) {}
  bool handled() const { return handled_; }
  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* v) override { return OutString(uri_, v); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** v) override {
    if (!v) return E_POINTER;
    *v = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL v) override {
    handled_ = v != FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = handled_;
    return S_OK;
  }
  // Reports TRUE for each request, so a handler that treats user clicks and scripted windows
  // differently is exercised on the user's side alone.
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = TRUE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Deferral(ICoreWebView2Deferral**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return E_NOTIMPL;
  }

 private:
  std::wstring uri_;
  bool handled_ = false;
};

class FailedArgs final : public Com<ICoreWebView2ProcessFailedEventArgs,
                                    IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit FailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind) : kind_(kind) {}
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* v) override {
    if (!v) return E_POINTER;
    *v = kind_;
    return S_OK;
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// One code for two situations: a call on a closed view, and a view requested from an environment
// whose browser process is gone.
const HRESULT kInvalidState = HRESULT_FROM_WIN32(ERROR_INVALID_STATE);

// Whether the environment's browser process is still there, shared with its views.
using Alive = std::shared_ptr<std::atomic<bool>>;

bool Matches(const std::wstring& filter, const std::wstring& uri) {
  if (!filter.empty() && filter.back() == L'*')
    return uri.compare(0, filter.size() - 1, filter, 0, filter.size() - 1) == 0;
  return filter == uri;
}

// Both sides of a view: Load, Fetch, PostFromPage and OpenWindow play the page and raise events,
// while the interface methods are what the window calls. Its fields have no lock, so all calls
// belong on the thread of g_window. Handlers are invoked directly, which means the window's code
// runs inside these methods.
class WebView final : public Com<ICoreWebView2, IID_ICoreWebView2> {
 public:
  // The browser flag is shared with the environment and its other views, so when it is cleared
  // here the environment sees it too.
  explicit WebView(Alive browser) : settings_(new Settings), browser_(std::move(browser)) {}

  // The runtime raises nothing for a closed view.
  void Close() {
    // The flag is never reset. Functions posted before the close may still run afterwards, and
    // they test it so that they raise no events.
    closed_ = true;
    Log({{"event", "closed"}});
  }
  bool closed() const { return closed_; }

  // The page's side, driven by the tests.
  void Load(const std::wstring& uri, bool user) {
    // Navigate and Reload post this call, so the view may have been closed in the meantime.
    if (closed_) return;
    // The id is taken before the handlers are asked, so a cancelled navigation uses one up as
    // well. The first navigation gets 1.
    const UINT64 id = ++navigations_;
    Ref<StartingArgs> starting(new StartingArgs(uri, user, id));
    starting_.Each([&](auto* h) { h->Invoke(this, starting.get()); });
    Log({{"event", "navigation"}, {"uri", Utf8(uri)}, {"cancelled", starting->cancelled()}});
    // A cancelled navigation leaves source_ on the current page, requests nothing and raises no
    // completed event.
    if (starting->cancelled()) return;
    // Set before the document is requested, so get_Source already gives the new address while the
    // resource and completed handlers run.
    source_ = uri;
    const int status = Fetch(uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
    // Only status 200 counts as success. A 404, or 0 when no handler answered, still raises the
    // completed event, with get_IsSuccess false.
    Ref<CompletedArgs> completed(new CompletedArgs(status == 200, id));
    completed_.Each([&](auto* h) { h->Invoke(this, completed.get()); });
    if (status == 200) FailOnce();
  }

  // A process behind the first loaded page dies, if the tests asked for it.
  void FailOnce() {
    // Static, so the failure happens once per process and not once per view: a view made to
    // replace the failed one loads and stays up.
    static bool failed = false;
    const bool browser = Failing("browser-process-exited");
    // If both modes are listed, the browser process is the one that goes. A mode that is not set
    // leaves failed false, so a later load checks again.
    if (failed || !(browser || Failing("render-process-exited"))) return;
    failed = true;
    // The captured reference keeps the view alive until the posted function has run, even if its
    // controller is released first.
    Ref<WebView> self = Ref<WebView>::Share(this);
    Later([self, browser] {
      if (self->closed_) return;
      // Cleared before the event is raised, so a handler that asks the same environment for a new
      // view at once is already refused with kInvalidState. A lost render process leaves the flag
      // set, and new views can still be made.
      if (browser) *self->browser_ = false;
      const auto kind = browser ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                                : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED;
      Log({{"event", "process failed"}, {"kind", static_cast<int>(kind)}});
      Ref<FailedArgs> args(new FailedArgs(kind));
      self->failed_.Each([&](auto* h) { h->Invoke(self.get(), args.get()); });
    });
  }

  // A call the window makes on a closed view.
  HRESULT AfterClose(const char* method) {
    Log({{"event", "call after close"}, {"method", method}});
    return kInvalidState;
  }

  // Asks the window for a resource and logs its answer; 0 when nobody answered.
  int Fetch(const std::wstring& uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
    bool filtered = false;
    // The handlers are asked only if a registered filter covers the address. Otherwise the request
    // ends with status 0, the same result as when handlers were asked and none put a response.
    for (const auto& f : filters_) filtered = filtered || Matches(f, uri);
    Ref<ResourceArgs> args(new ResourceArgs(uri, context));
    if (filtered) resources_.Each([&](auto* h) { h->Invoke(this, args.get()); });
    // A borrowed pointer: args holds the response and lives until the end of the method, so it
    // must not be kept longer.
    Response* r = args->response();
    nlohmann::json entry{
        {"event", "response"}, {"uri", Utf8(uri)}, {"status", r ? r->status() : 0}};
    if (r) {
      entry["reason"] = Utf8(r->reason());
      entry["headers"] = Utf8(r->headers());
      entry["body"] = r->Body();
    }
    Log(entry);
    return r ? r->status() : 0;
  }

  void PostFromPage(const std::wstring& text) {
    if (closed_) return;
    // The message carries the current page's address as its source, which lets the window judge
    // who sent it. Before the first navigation that address is empty.
    Ref<MessageArgs> args(new MessageArgs(source_, text));
    messages_.Each([&](auto* h) { h->Invoke(this, args.get()); });
  }

  void OpenWindow(const std::wstring& uri) {
    Ref<NewWindowArgs> args(new NewWindowArgs(uri));
    newWindows_.Each([&](auto* h) { h->Invoke(this, args.get()); });
    // Logged after the handlers have run, so the entry shows their final decision.
    Log({{"event", "newWindow"}, {"uri", Utf8(uri)}, {"handled", args->handled()}});
  }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (!settings) return E_POINTER;
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override { return OutString(source_, uri); }
  // Returns before anything has happened: the navigation is posted, and its starting event comes
  // from the message loop. Handlers and filters added right after this call therefore still take
  // part. The address is copied because the caller's buffer need not last that long.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (!uri) return E_INVALIDARG;
    if (closed_) return AfterClose("Navigate");
    std::wstring target = uri;
    Ref<WebView> self = Ref<WebView>::Share(this);
    // The false marks a navigation started by the program; the tests' navigate command passes
    // true, as a click on the page would.
    Later([self, target] { self->Load(target, false); });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return starting_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken t) override {
    return starting_.Remove(t);
  }
  // Events that the double does not raise refuse registration with E_NOTIMPL, so a window that
  // comes to depend on one gets an error instead of waiting for a call that never comes.
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler*,
                                              EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler*,
                                               EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* h,
                                                    EventRegistrationToken* t) override {
    return completed_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken t) override {
    return completed_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler*,
                                                    EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* h,
                                              EventRegistrationToken* t) override {
    return failed_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken t) override {
    return failed_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return E_NOTIMPL;
  }
  // The script is logged, not run. A handler, if given, later receives S_OK and "null", the JSON
  // for a script without a result, so code that needs a real value back cannot be tested through
  // it.
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR script,
                                          ICoreWebView2ExecuteScriptCompletedHandler* h) override {
    if (!script) return E_INVALIDARG;
    if (closed_) return AfterClose("ExecuteScript");
    Log({{"event", "script"}, {"text", Utf8(script)}});
    if (h) {
      auto handler = Ref<ICoreWebView2ExecuteScriptCompletedHandler>::Share(h);
      Later([handler] { handler->Invoke(S_OK, L"null"); });
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (closed_) return AfterClose("Reload");
    // The address is taken now, not when the posted load runs. It is that of the last navigation
    // that was not cancelled, and the reload goes through the starting handlers again like any
    // other navigation.
    std::wstring target = source_;
    Ref<WebView> self = Ref<WebView>::Share(this);
    Later([self, target] { self->Load(target, false); });
    return S_OK;
  }
  // The page's "message" listeners on chrome.webview get the parsed value as the
  // event's data; a text that is no JSON is refused as the runtime does.
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override {
    if (!json) return E_INVALIDARG;
    if (closed_) return AfterClose("PostWebMessageAsJson");
    const std::string text = Utf8(json);
    // The false turns exceptions off, so bad input yields a discarded value. Such a text is
    // refused with E_INVALIDARG and leaves no entry in the log.
    nlohmann::json data = nlohmann::json::parse(text, nullptr, false);
    if (data.is_discarded()) return E_INVALIDARG;
    // Logs the text exactly as sent and also its parsed value: for {"a":1} the entry has "json" as
    // a string and "data" as an object, so a test can check either form.
    Log({{"event", "message"}, {"json", text}, {"data", std::move(data)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) override {
    if (!text) return E_INVALIDARG;
    Log({{"event", "post"}, {"text", Utf8(text)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return messages_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken t) override {
    return messages_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return E_NOTIMPL;
  }
  // There is no separate browser process here, so the window is given the id of its own process.
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* v) override {
    if (!v) return E_POINTER;
    *v = GetCurrentProcessId();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE GoForward() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE Stop() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* h,
                                                   EventRegistrationToken* t) override {
    return newWindows_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken t) override {
    return newWindows_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* v) override { return OutString(L"", v); }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE
  add_ContainsFullScreenElementChanged(ICoreWebView2ContainsFullScreenElementChangedEventHandler*,
                                       EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* h, EventRegistrationToken* t) override {
    return resources_.Add(h, t);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken t) override {
    return resources_.Remove(t);
  }
  HRESULT STDMETHODCALLTYPE
  AddWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (!uri) return E_INVALIDARG;
    // Filters are kept by address alone and the resource kind is ignored, so a filter set for
    // images also covers scripts. The same address may be stored twice.
    filters_.push_back(uri);
    Log({{"event", "filter"}, {"uri", Utf8(uri)}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  RemoveWebResourceRequestedFilter(LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT) override {
    if (!uri) return E_INVALIDARG;
    // Removes all equal entries at once, so one call undoes repeated additions of the same
    // address. An address that is not in the list still gives S_OK.
    std::erase(filters_, std::wstring(uri));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler*,
                                                     EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 private:
  Ref<Settings> settings_;
  // The address of the last navigation that was not cancelled, even if its document failed to
  // load. It is empty until the first one.
  std::wstring source_;
  std::vector<std::wstring> filters_;
  UINT64 navigations_ = 0;
  Handlers<ICoreWebView2NavigationStartingEventHandler> starting_;
  Handlers<ICoreWebView2NavigationCompletedEventHandler> completed_;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> messages_;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resources_;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> newWindows_;
  Handlers<ICoreWebView2ProcessFailedEventHandler> failed_;
  Alive browser_;
  bool closed_ = false;
};

// What the window holds to place, show and close its view. It owns the view and a reference to the
// environment, while the environment holds neither, so no cycle keeps them alive.
class Controller final : public Com<ICoreWebView2Controller, IID_ICoreWebView2Controller> {
 public:
  // Holds its environment, as the runtime's views do, until it is closed.
  Controller(HWND parent, Ref<WebView> view, Ref<ICoreWebView2Environment> env)
      : parent_(parent), view_(std::move(view)), env_(std::move(env)) {}

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* v) override {
    if (!v) return E_POINTER;
    *v = visible_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL v) override {
    visible_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* r) override {
    if (!r) return E_POINTER;
    *r = bounds_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT r) override {
    bounds_ = r;
    // Logs the size and not the position: a rectangle from (10, 20) to (310, 640) gives width 300
    // and height 620. Calls that leave the size unchanged are logged as well.
    Log({{"event", "bounds"}, {"width", r.right - r.left}, {"height", r.bottom - r.top}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* v) override {
    if (!v) return E_POINTER;
    *v = zoom_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double v) override {
    zoom_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler*,
                                                  EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  // Stores both values but writes no "bounds" entry, unlike put_Bounds.
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT r, double z) override {
    bounds_ = r;
    zoom_ = z;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    Log({{"event", "focus"}});
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler*,
                                                   EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler*,
                                         EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler*,
                                          EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* v) override {
    if (!v) return E_POINTER;
    *v = parent_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND v) override {
    parent_ = v;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Close() override {
    // A second close does nothing, so the log holds one "closed" entry per view.
    if (view_->closed()) return S_OK;
    // Cleared only if it still points to this view. When a replacement was made before the old
    // view is closed, the commands must keep going to the replacement.
    if (g_view == view_.get()) g_view = nullptr;
    view_->Close();
    // May drop the environment's last reference, in which case "environment released" follows
    // "closed" in the log. The view itself is kept, so get_CoreWebView2 still works afterwards and
    // calls such as Navigate on that view can report the closed state.
    env_ = {};
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** v) override {
    if (!v) return E_POINTER;
    *v = view_.get();
    (*v)->AddRef();
    return S_OK;
  }

 private:
  HWND parent_;
  Ref<WebView> view_;
  Ref<ICoreWebView2Environment> env_;
  BOOL visible_ = TRUE;
  RECT bounds_{};
  double zoom_ = 1.0;
};

// A view being made in pending mode: a child of the parent, as the runtime's host
// window is, which completes the creation with E_ABORT when it is destroyed.
constexpr wchar_t kPendingClass[] = L"VeskWebView2DoublePending";

LRESULT CALLBACK PendingProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCDESTROY is the last message a window receives. Destroying the parent destroys its
  // children first, so the handler gets E_ABORT while the parent's DestroyWindow call is still
  // running.
  if (msg == WM_NCDESTROY) {
    auto* h = reinterpret_cast<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler*>(
        GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (h) {
      Log({{"event", "controller aborted"}});
      h->Invoke(E_ABORT, nullptr);
      // Gives back the reference that HoldUntilDestroyed took; the window was its only holder.
      h->Release();
    }
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Parks the completion handler in a hidden child of the parent, so that the parent's destruction
// is what completes the request. Until then the handler is not called.
void HoldUntilDestroyed(HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* h) {
  Register(kPendingClass, PendingProc);
  HWND child = CreateWindowExW(0, kPendingClass, L"", WS_CHILD, 0, 0, 0, 0, parent, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
  if (!child) return;
  // The reference is taken only once the child exists, because PendingProc is what releases it.
  // The window's user data then carries it.
  h->AddRef();
  SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(h));
}

class Environment final : public Com<ICoreWebView2Environment, IID_ICoreWebView2Environment> {
 public:
  // A browser process that has gone away: no view is made from it any more.
  explicit Environment(bool gone) : browser_(std::make_shared<std::atomic<bool>>(!gone)) {}
  // Runs when the last reference goes: those of the program, of each controller that is not
  // closed, and of posted functions that still have to make a view. A missing entry in the log
  // means one of these is still held.
  ~Environment() override { Log({{"event", "environment released"}}); }

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) override {
    if (!IsWindow(parent) || !handler) return E_INVALIDARG;
    // Logged before any failure mode is looked at, so attempts that end in an error or stay
    // pending are counted as well.
    Log({{"event", "controller"}});
    auto h = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::Share(handler);
    // Tested ahead of the browser flag, so a pending view stays pending even if the browser
    // process is gone.
    if (Failing("controller-pending")) {
      HoldUntilDestroyed(parent, handler);
      return S_OK;
    }
    // The flag is read at the time of the request. A refusal arrives through the handler, while
    // the call itself returns S_OK, so the window has to check both results.
    if (!*browser_) {
      Later([h] { h->Invoke(kInvalidState, nullptr); });
      return S_OK;
    }
    // Keeps this environment alive until the posted function has made the controller, which then
    // holds a reference of its own.
    auto env = Ref<ICoreWebView2Environment>::Share(this);
    Later([h, parent, env, browser = browser_] {
      Ref<WebView> view(new WebView(browser));
      // Set before the handler runs, so the view can take commands as soon as the window is told
      // about it.
      g_view = view.get();
      Ref<Controller> controller(new Controller(parent, view, env));
      // The controller is released when this function ends, so the handler must add a reference to
      // keep it; otherwise the controller is destroyed right after the call.
      h->Invoke(S_OK, controller.get());
    });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* content, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** response) override {
    if (!response) return E_POINTER;
    *response = new Response(content, status, reason ? reason : L"", headers ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* v) override {
    return OutString(L"100.0.0.0 (test double)", v);
  }
  HRESULT STDMETHODCALLTYPE add_NewBrowserVersionAvailable(
      ICoreWebView2NewBrowserVersionAvailableEventHandler*, EventRegistrationToken*) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE remove_NewBrowserVersionAvailable(EventRegistrationToken) override {
    return E_NOTIMPL;
  }

 private:
  Alive browser_;
};

// Carries out a test's command on the current view. It returns 1 when the command was passed on
// and 0 when there is no view yet or the command is unknown, so a test can repeat a command until
// the window is ready.
LRESULT OnCommand(const COPYDATASTRUCT& data) {
  if (!g_view) return 0;
  // The length comes from cbData, so the sender needs no terminator; one that is counted in would
  // become part of the text.
  const std::string payload(static_cast<const char*>(data.lpData), data.cbData);
  const std::wstring arg = Wide(payload);
  switch (static_cast<vesk::testwin::DoubleCommand>(data.dwData)) {
    case vesk::testwin::DoubleCommand::kPost:
      g_view->PostFromPage(arg);
      return 1;
    case vesk::testwin::DoubleCommand::kNavigate:
      // The true marks the navigation as the user's, in contrast to Navigate and Reload.
      g_view->Load(arg, true);
      return 1;
    case vesk::testwin::DoubleCommand::kNewWindow:
      g_view->OpenWindow(arg);
      return 1;
    case vesk::testwin::DoubleCommand::kFetch:
      // The command carries an address but no kind of resource, so handlers see the general
      // context value instead of image or script.
      g_view->Fetch(arg, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
      return 1;
  }
  return 0;
}

// Starts the making of an environment; both exports end here. S_OK only means that the handler
// will be called later from the message loop, with an environment or with an error. The order
// matters: the window must exist before anything is posted to it.
HRESULT CreateEnvironment(PCWSTR userDataFolder,
                          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  if (!handler) return E_INVALIDARG;
  EnsureWindow();
  // The runtime wants its caller in a single-threaded apartment.
  const HRESULT joined = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // The outcome of joining shows the state before the call: S_FALSE means the thread was already
  // in a single-threaded apartment, RPC_E_CHANGED_MODE that it was in a multi-threaded one, and
  // S_OK that it had none.
  const char* apartment = joined == S_FALSE              ? "single-threaded"
                          : joined == RPC_E_CHANGED_MODE ? "multi-threaded"
                                                         : "none";
  // S_OK and S_FALSE each have to be matched by one CoUninitialize, while RPC_E_CHANGED_MODE added
  // nothing to undo. The probe thus leaves the thread as it found it.
  if (SUCCEEDED(joined)) CoUninitialize();
  Log({{"event", "environment"},
       {"userDataFolder", userDataFolder ? Utf8(userDataFolder) : ""},
       {"apartment", apartment}});
  static int made = 0;
  // Counts requests over the whole process. With the mode "environment", request 1 fails and
  // request 2 succeeds, which lets a test follow a retry; "environment-always" fails both.
  const bool first = ++made == 1;
  auto h = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::Share(handler);
  if (Failing("environment-always") || (first && Failing("environment"))) {
    Later([h] { h->Invoke(E_FAIL, nullptr); });
    return S_OK;
  }
  // The first environment is handed out normally, but its browser flag starts cleared, so the
  // failure shows up at the request for a view. A second environment works.
  const bool gone = first && Failing("controller-invalid-state");
  Later([h, gone] {
    Ref<Environment> env(new Environment(gone));
    // The local reference ends with this function, so a handler that wants to keep the environment
    // must add its own; if none is added, it is released at once and logged as such.
    h->Invoke(S_OK, env.get());
  });
  return S_OK;
}

}  // namespace

// The C linkage keeps the exported name free of C++ decoration, so it can be looked up by name.
// The first argument and the options object are ignored.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int runtimeType, PCWSTR userDataFolder, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // Any runtime type other than 0 is refused at once: no window is made, nothing is logged and the
  // handler is not called.
  if (runtimeType != 0) return E_INVALIDARG;
  return CreateEnvironment(userDataFolder, handler);
}

// The same double serves as a WebView2Loader.dll placed beside the program.
extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR, PCWSTR userDataFolder, IUnknown*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  // The first argument and the options are ignored here too, so both ways in give the same
  // behaviour and share the count of requests.
  return CreateEnvironment(userDataFolder, handler);
}
