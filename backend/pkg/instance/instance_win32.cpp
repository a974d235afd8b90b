// One instance per user session on Windows: a named mutex in the session's
// namespace (the kernel removes it with its last handle, so a crashed program
// leaves nothing behind) and a named pipe that later starts send their message to.
// The pipe's name carries the user and the session, its access list admits only
// that user (and, being unlabelled, no process of a lower integrity level may
// write to it), and each end checks the user of the other before a byte passes.
#include "backend/pkg/instance/instance_win32.h"

#include <sddl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "backend/common/log.h"
#include "backend/common/native.h"
#include "backend/common/task_group.h"
#include "backend/common/wide_win32.h"
#include "backend/pkg/instance/instance.h"

namespace vesk::instance {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The holder creates its pipe right after the mutex; one that has not answered
// for this long is hung, not starting.
constexpr auto kHandOverLimit = 10s;
constexpr auto kReplyWait = 5s;
// A client gets this long to send its message; several are served at once, so a
// silent one only holds its own slot.
constexpr auto kClientLimit = 2s;
constexpr int kMaxClients = 16;

struct HandleCloser {
  void operator()(HANDLE h) const {
    if (h && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};
using Handle = std::unique_ptr<void, HandleCloser>;

Handle NewEvent() { return Handle(CreateEventW(nullptr, TRUE, FALSE, nullptr)); }

DWORD MsLeft(Clock::time_point deadline) {
  if (deadline == Clock::time_point::max()) return INFINITE;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Finishes an overlapped operation that ReadFile/WriteFile/ConnectNamedPipe
// started: err is what the call left in GetLastError (0 when it returned TRUE)
// and becomes the operation's. A time-out or stop cancels the operation and
// fails it.
bool Complete(HANDLE h, OVERLAPPED& ov, DWORD& n, DWORD& err, Clock::time_point deadline,
              HANDLE stop) {
  if (err == ERROR_IO_PENDING) {
    HANDLE waits[2] = {ov.hEvent, stop};
    DWORD w = WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, MsLeft(deadline));
    if (w != WAIT_OBJECT_0) {
      CancelIoEx(h, &ov);
      GetOverlappedResult(h, &ov, &n, TRUE);
      err = ERROR_OPERATION_ABORTED;
      return false;
    }
  } else if (err != 0 && err != ERROR_MORE_DATA) {
    return false;
  }
  const BOOL ok = GetOverlappedResult(h, &ov, &n, FALSE);
  err = ok ? 0 : GetLastError();
  return ok;
}

DWORD Started(BOOL ok) { return ok ? 0 : GetLastError(); }

enum class ReadResult { kWhole, kTooLong, kFailed };

// Reads one message (the pipe is in message mode), at most limit bytes: one more
// tells that there was more.
ReadResult ReadMessage(HANDLE pipe, size_t limit, Clock::time_point deadline, HANDLE stop,
                       std::string& out) {
  Handle event = NewEvent();
  char buf[16 * 1024];
  for (;;) {
    OVERLAPPED ov{};
    ov.hEvent = event.get();
    DWORD n = 0, err = Started(ReadFile(pipe, buf, sizeof buf, nullptr, &ov));
    const bool ok = Complete(pipe, ov, n, err, deadline, stop);
    if (!ok && err != ERROR_MORE_DATA) return ReadResult::kFailed;
    out.append(buf, n);
    if (out.size() > limit) return ReadResult::kTooLong;
    if (ok) return ReadResult::kWhole;
  }
}

bool WriteMessage(HANDLE pipe, const std::string& text, Clock::time_point deadline, HANDLE stop) {
  Handle event = NewEvent();
  OVERLAPPED ov{};
  ov.hEvent = event.get();
  DWORD n = 0,
        err = Started(WriteFile(pipe, text.data(), static_cast<DWORD>(text.size()), nullptr, &ov));
  return Complete(pipe, ov, n, err, deadline, stop) && n == text.size();
}

Result<std::string> UserOfProcess(DWORD pid) {
  Handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return Error("OpenProcess: " + win32::ErrorText(GetLastError()));
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process.get(), TOKEN_QUERY, &raw))
    return Error("OpenProcessToken: " + win32::ErrorText(GetLastError()));
  Handle token(raw);
  DWORD size = 0;
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::string buf(size ? size : 1, '\0');
  if (!size || !GetTokenInformation(token.get(), TokenUser, buf.data(), size, &size))
    return Error("GetTokenInformation: " + win32::ErrorText(GetLastError()));
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid, &text))
    return Error("ConvertSidToStringSid: " + win32::ErrorText(GetLastError()));
  std::string sid = win32::Utf8(text);
  LocalFree(text);
  return sid;
}

// The system's answers: the process at the other end and its token's user.
class SystemIdentity final : public peers::Identity {
 public:
  Result<std::string> OwnUser() override { return UserOfProcess(GetCurrentProcessId()); }
  Result<std::string> ClientUser(HANDLE pipe) override {
    ULONG pid = 0;
    if (!GetNamedPipeClientProcessId(pipe, &pid))
      return Error("GetNamedPipeClientProcessId: " + win32::ErrorText(GetLastError()));
    return UserOfProcess(pid);
  }
  Result<std::string> ServerUser(HANDLE pipe) override {
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(pipe, &pid))
      return Error("GetNamedPipeServerProcessId: " + win32::ErrorText(GetLastError()));
    return UserOfProcess(pid);
  }
};

bool IsUser(Result<std::string> got, const std::string& user) {
  return !got.err && got.value == user;
}

// One instance of the pipe, open to this user only.
Result<Handle> NewPipe(const std::wstring& name, const std::string& user, bool first) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const std::wstring sddl = L"D:P(A;;GA;;;" + win32::Wide(user) + L")";
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                            nullptr))
    return Error("security descriptor: " + win32::ErrorText(GetLastError()));
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // The first instance fails when the name is taken: whoever holds it is not us.
  HANDLE h = CreateNamedPipeW(
      name.c_str(),
      PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
      PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, static_cast<DWORD>(kMaxAnswer), 64 * 1024, 0, &sa);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (h == INVALID_HANDLE_VALUE) return Error("CreateNamedPipe: " + win32::ErrorText(err));
  return Handle(h);
}

class PipeClaim final : public Claim {
 public:
  PipeClaim(Handle mutex, Handle pipe, std::wstring name, std::string user, Handler handler)
      : mutex_(std::move(mutex)),
        name_(std::move(name)),
        user_(std::move(user)),
        handler_(std::move(handler)),
        stop_(NewEvent()) {
    thread_ = std::jthread([this, p = pipe.release()] { Serve(Handle(p)); });
  }

  ~PipeClaim() override {
    SetEvent(stop_.get());
    thread_.join();
    clients_.Stop();
  }

 private:
  void Serve(Handle pipe) {
    Handle connected = NewEvent();
    while (pipe) {
      OVERLAPPED ov{};
      ov.hEvent = connected.get();
      DWORD n = 0, err = Started(ConnectNamedPipe(pipe.get(), &ov));
      // A client that came between creation and this call is connected already.
      const bool ok = err == ERROR_PIPE_CONNECTED ||
                      Complete(pipe.get(), ov, n, err, Clock::time_point::max(), stop_.get());
      if (WaitForSingleObject(stop_.get(), 0) == WAIT_OBJECT_0) return;
      // The next client's instance first, so that no start finds the name gone.
      auto next = NewPipe(name_, user_, false);
      if (!next) log::Line("instance: no further pipe:", next.err.message());
      if (ok) Accept(std::move(pipe));
      pipe = next ? std::move(next.value) : Handle();
    }
  }

  void Accept(Handle pipe) {
    if (!IsUser(peers::Native().ClientUser(pipe.get()), user_)) {
      log::Line("instance:", "refused a connection from another user");
      DisconnectNamedPipe(pipe.get());
      return;
    }
    if (active_.fetch_add(1) >= kMaxClients) {
      active_.fetch_sub(1);
      log::Line("instance:", "too many clients at once; one refused");
      DisconnectNamedPipe(pipe.get());
      return;
    }
    clients_.Run([this, p = std::make_shared<Handle>(std::move(pipe))] {
      ServeOne(p->get());
      active_.fetch_sub(1);
    });
  }

  void ServeOne(HANDLE pipe) {
    std::string message;
    const ReadResult read =
        ReadMessage(pipe, kMaxMessage, Clock::now() + kClientLimit, stop_.get(), message);
    if (read == ReadResult::kFailed) {
      DisconnectNamedPipe(pipe);
      return;
    }
    Reply reply;
    if (read == ReadResult::kTooLong)
      reply.answer = "error: message too long";
    else if (handler_)
      reply = handler_(message);
    if (WriteMessage(pipe, reply.answer.substr(0, kMaxAnswer), Clock::now() + kClientLimit,
                     stop_.get()))
      FlushFileBuffers(pipe);
    DisconnectNamedPipe(pipe);
    if (reply.then) reply.then();
  }

  Handle mutex_;
  std::wstring name_;
  std::string user_;
  Handler handler_;
  Handle stop_;
  std::atomic<int> active_{0};
  TaskGroup clients_;
  std::jthread thread_;
};

enum class HandOverResult { kAnswered, kNoAnswer, kForeign };

// Sends the message to the running program; its answer goes to answer.
HandOverResult HandOver(const std::wstring& name, const std::string& user,
                        const std::string& message, std::string& answer) {
  const auto deadline = Clock::now() + kReplyWait;
  Handle pipe;
  for (;;) {
    // Identification only: a program in the holder's place may learn who we are,
    // never act as us.
    pipe.reset(CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                           nullptr));
    if (pipe.get() != INVALID_HANDLE_VALUE) break;
    // Every instance is serving someone: the holder makes the next one shortly.
    if (GetLastError() != ERROR_PIPE_BUSY || MsLeft(deadline) == 0)
      return HandOverResult::kNoAnswer;
    WaitNamedPipeW(name.c_str(), std::min<DWORD>(MsLeft(deadline), 500));
  }
  if (!IsUser(peers::Native().ServerUser(pipe.get()), user)) return HandOverResult::kForeign;
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe.get(), &mode, nullptr, nullptr))
    return HandOverResult::kNoAnswer;
  // Windows lets a program take the foreground only when the active one allows it.
  ULONG pid = 0;
  if (GetNamedPipeServerProcessId(pipe.get(), &pid) && pid) AllowSetForegroundWindow(pid);
  if (!WriteMessage(pipe.get(), message, deadline, nullptr)) return HandOverResult::kNoAnswer;
  std::string got;
  if (ReadMessage(pipe.get(), kMaxAnswer, deadline, nullptr, got) == ReadResult::kFailed)
    return HandOverResult::kNoAnswer;
  answer = got.substr(0, kMaxAnswer);
  return HandOverResult::kAnswered;
}

}  // namespace

static Outcome AcquireHere(const std::string& key, const std::string& message,
                           Handler handler) {
  Outcome out;
  auto user = peers::Native().OwnUser();
  if (!user) {
    out.err = user.err;
    return out;
  }
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  const std::wstring mutexName = L"Local\\" + win32::Wide(key);
  // Pipe names are machine-wide: the user and the session keep each to its own.
  const std::wstring pipeName = L"\\\\.\\pipe\\" + win32::Wide(key) + L"." +
                                win32::Wide(user.value) + L"." + std::to_wstring(session);
  auto deadline = Clock::now() + kHandOverLimit;
  for (;;) {
    Handle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    if (!mutex) {
      out.err = Error("CreateMutex: " + win32::ErrorText(GetLastError()));
      return out;
    }
    if (GetLastError() != ERROR_ALREADY_EXISTS) {
      auto pipe = NewPipe(pipeName, user.value, true);
      if (!pipe) {
        out.err = Error(pipe.err.message() + " (" + win32::Utf8(pipeName) + ")");
        return out;
      }
      out.claim = std::make_unique<PipeClaim>(std::move(mutex), std::move(pipe.value), pipeName,
                                              user.value, std::move(handler));
      return out;
    }
    // Another start holds it. Our own handle goes, so that if that program
    // ends now the mutex goes with it and the next round finds it free.
    mutex.reset();
    if (message.size() <= kMaxMessage) {
      switch (HandOver(pipeName, user.value, message, out.answer)) {
        case HandOverResult::kAnswered:
          out.handedOver = true;
          return out;
        case HandOverResult::kForeign:
          out.err = Error("the program serving " + win32::Utf8(pipeName) +
                          " runs as another user");
          return out;
        case HandOverResult::kNoAnswer:
          break;
      }
    }
    // The holder is between taking the mutex and serving, or has just ended.
    if (Clock::now() >= deadline) {
      out.err = Error("the running program does not answer");
      return out;
    }
    std::this_thread::sleep_for(100ms);
  }
}

namespace {

// The claim is a named mutex and a named pipe.
class PipeInstance final : public Instance {
 public:
  Outcome Acquire(const std::string& key, const std::string& message, Handler handler) override {
    return AcquireHere(key, message, std::move(handler));
  }
};

}  // namespace

std::unique_ptr<Instance> NewNative() { return std::make_unique<PipeInstance>(); }

namespace peers {

std::unique_ptr<Identity> NewNative() { return std::make_unique<SystemIdentity>(); }
Identity& Native() { return native::Shared<Identity>(NewNative); }

}  // namespace peers

}  // namespace vesk::instance
