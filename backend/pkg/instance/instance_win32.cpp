// One instance per user session on Windows: a named mutex in the session's
// namespace (the kernel removes it with its last handle, so a crashed program
// leaves nothing behind) and a message-only window that later starts send their
// message to (WM_COPYDATA; processes of a lower integrity level cannot send it).
#include <windows.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "backend/common/task_group.h"

#include "backend/common/wide_win32.h"
#include "backend/pkg/instance/instance.h"

namespace vesk::instance {
namespace {

using namespace std::chrono_literals;

// The holder creates its window right after the mutex; one that has not for
// this long is hung, not starting.
constexpr auto kHandOverLimit = 10s;
constexpr UINT kReplyWaitMs = 5000;
// What the window answers, so a foreign window of the same class is not taken for ours.
constexpr LRESULT kTaken = 0x56534B;
constexpr LRESULT kRefused = 0x56534C;
// Marks our WM_COPYDATA among others a window of the same class might get.
constexpr ULONG_PTR kCopyTag = 0x5653434D;

class MutexClaim final : public Claim {
 public:
  MutexClaim(HANDLE mutex, std::wstring windowClass, Handler handler)
      : mutex_(mutex), class_(std::move(windowClass)), handler_(std::move(handler)) {
    HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = std::thread([this, ready] { Serve(ready); });
    WaitForSingleObject(ready, INFINITE);
    CloseHandle(ready);
  }

  ~MutexClaim() override {
    if (window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    after_.Stop();
    CloseHandle(mutex_);
  }

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<MutexClaim*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self && msg == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lp);
      if (!data || data->dwData != kCopyTag) return FALSE;
      if (data->cbData > kMaxMessage || (data->cbData && !data->lpData)) return kRefused;
      std::string message(static_cast<const char*>(data->lpData), data->cbData);
      Reply reply = self->handler_ ? self->handler_(message) : Reply{};
      // What follows runs off this thread: the next start need not wait for it,
      // and the later start ends while the window comes forward.
      if (reply.then) self->after_.Run(std::move(reply.then));
      return reply.answer == "ok" ? kTaken : kRefused;
    }
    if (msg == WM_CLOSE) {
      DestroyWindow(hwnd);
      return 0;
    }
    if (msg == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  void Serve(HANDLE ready) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = class_.c_str();
    RegisterClassExW(&wc);
    HWND w = CreateWindowExW(0, class_.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             wc.hInstance, nullptr);
    if (w) SetWindowLongPtrW(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    window_ = w;
    SetEvent(ready);
    if (!w) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    window_ = nullptr;
    UnregisterClassW(class_.c_str(), wc.hInstance);
  }

  HANDLE mutex_;
  std::wstring class_;
  Handler handler_;
  TaskGroup after_;
  std::atomic<HWND> window_{nullptr};
  std::thread thread_;
};

// Sends the message to the running program; true when it answered, with its answer.
bool HandOver(const std::wstring& windowClass, const std::string& message, std::string& answer) {
  HWND first = FindWindowExW(HWND_MESSAGE, nullptr, windowClass.c_str(), nullptr);
  if (!first) return false;
  // Windows lets a program take the foreground only when the active one allows it.
  DWORD pid = 0;
  GetWindowThreadProcessId(first, &pid);
  if (pid) AllowSetForegroundWindow(pid);
  COPYDATASTRUCT data{kCopyTag, static_cast<DWORD>(message.size()),
                      const_cast<char*>(message.data())};
  DWORD_PTR got = 0;
  if (SendMessageTimeoutW(first, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_ABORTIFHUNG,
                          kReplyWaitMs, &got) == 0)
    return false;
  if (got == static_cast<DWORD_PTR>(kTaken)) {
    answer = "ok";
    return true;
  }
  if (got == static_cast<DWORD_PTR>(kRefused)) {
    answer = "error: the running program refused the message";
    return true;
  }
  return false;
}

}  // namespace

static Outcome AcquireHere(const std::string& key, const std::string& message,
                           Handler handler) {
  Outcome out;
  std::wstring name = L"Local\\" + win32::Wide(key);
  std::wstring windowClass = L"VeskTranslator.Instance." + win32::Wide(key);
  auto deadline = std::chrono::steady_clock::now() + kHandOverLimit;
  for (;;) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, name.c_str());
    if (!mutex) {
      out.err = Error("CreateMutex: " + win32::ErrorText(GetLastError()));
      return out;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      out.claim = std::make_unique<MutexClaim>(mutex, windowClass, std::move(handler));
      return out;
    }
    // Another start holds it. Our own handle goes, so that if that program
    // ends now the mutex goes with it and the next round finds it free.
    CloseHandle(mutex);
    if (message.size() <= kMaxMessage && HandOver(windowClass, message, out.answer)) {
      out.handedOver = true;
      return out;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      out.err = Error("the running program does not answer");
      return out;
    }
    std::this_thread::sleep_for(100ms);
  }
}

namespace {

// The claim is a named mutex and a message-only window.
class WindowInstance final : public Instance {
 public:
  Outcome Acquire(const std::string& key, const std::string& message, Handler handler) override {
    return AcquireHere(key, message, std::move(handler));
  }
};

}  // namespace

std::unique_ptr<Instance> NewNative() { return std::make_unique<WindowInstance>(); }

}  // namespace vesk::instance
