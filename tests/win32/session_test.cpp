// The desktop-citizen seams on Windows under the real user32, shell32 and
// registry: the one-instance mutex and the pipe's hand-over across processes
// (and the peer check, with the system's answer about the other end replaced),
// the Run entry, and the tray icon owned by a hidden window of the test's own.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which defines the types it uses.
#include <shellapi.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "backend/common/wide_win32.h"
#include "backend/pkg/autostart/autostart.h"
#include "backend/common/native.h"
#include "backend/pkg/instance/instance.h"
#include "backend/pkg/instance/instance_win32.h"
#include "backend/pkg/tray/tray_win32.h"
#include "support/win32_support.h"

namespace {

using vesk::win32::Wide;

std::wstring Self() {
  wchar_t path[MAX_PATH];
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  return path;
}

std::wstring EnvText(const wchar_t* name) {
  wchar_t buf[256];
  DWORD n = GetEnvironmentVariableW(name, buf, 256);
  return n && n < 256 ? std::wstring(buf, n) : std::wstring();
}

// The first start, run as a process of its own by the test below: it claims the
// key, says so, and marks every hand-over it receives until it is killed.
TEST(Win32InstanceChild, DISABLED_HoldTheClaim) {
  std::wstring key = EnvText(L"VESK_INSTANCE_KEY");
  ASSERT_FALSE(key.empty());
  HANDLE activated =
      CreateEventW(nullptr, FALSE, FALSE, (L"Local\\" + key + L".activated").c_str());
  auto out = vesk::instance::Acquire(vesk::win32::Utf8(key), [activated] { SetEvent(activated); });
  ASSERT_TRUE(out.claim) << out.err.message();
  HANDLE ready = OpenEventW(EVENT_MODIFY_STATE, FALSE, (L"Local\\" + key + L".ready").c_str());
  ASSERT_NE(ready, nullptr);
  SetEvent(ready);
  Sleep(INFINITE);
}

struct Child {
  PROCESS_INFORMATION pi{};
  ~Child() {
    if (pi.hProcess) {
      TerminateProcess(pi.hProcess, 9);
      WaitForSingleObject(pi.hProcess, 10000);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
};

TEST(Win32Instance, LaterStartHandsOverToTheFirstProcessAndAKilledOneLeavesNothing) {
  std::wstring key = L"vesk-instance-test-" + std::to_wstring(GetCurrentProcessId());
  SetEnvironmentVariableW(L"VESK_INSTANCE_KEY", key.c_str());
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, (L"Local\\" + key + L".ready").c_str());
  HANDLE activated =
      CreateEventW(nullptr, FALSE, FALSE, (L"Local\\" + key + L".activated").c_str());
  {
    Child first;
    std::wstring cmd = L"\"" + Self() +
                       L"\" --gtest_also_run_disabled_tests "
                       L"--gtest_filter=Win32InstanceChild.DISABLED_HoldTheClaim";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    ASSERT_TRUE(CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &first.pi));
    ASSERT_EQ(WaitForSingleObject(ready, 30000), WAIT_OBJECT_0) << "the first start did not claim";

    bool ranHere = false;
    auto second = vesk::instance::Acquire(vesk::win32::Utf8(key), [&] { ranHere = true; });
    EXPECT_TRUE(second.handedOver) << second.err.message();
    EXPECT_FALSE(second.claim);
    EXPECT_EQ(WaitForSingleObject(activated, 10000), WAIT_OBJECT_0) << "the first was not told";
    EXPECT_FALSE(ranHere);
  }
  // The first one was killed: nothing of it blocks the next start.
  std::atomic<int> shown{0};
  auto next = vesk::instance::Acquire(vesk::win32::Utf8(key), [&] { ++shown; });
  ASSERT_TRUE(next.claim) << next.err.message();
  EXPECT_FALSE(next.handedOver);

  // And the new holder takes hand-overs in turn, also from its own process.
  auto again = vesk::instance::Acquire(vesk::win32::Utf8(key), [] {});
  EXPECT_TRUE(again.handedOver);
  // The holder's listener runs the show on its own thread, a moment later.
  for (int i = 0; i < 1000 && shown.load() == 0; ++i) Sleep(10);
  EXPECT_EQ(shown.load(), 1);
  next.claim.reset();
  EXPECT_TRUE(vesk::instance::Acquire(vesk::win32::Utf8(key), [] {}).claim);
  CloseHandle(ready);
  CloseHandle(activated);
}

TEST(Win32Instance, MessagesReachTheHandlerAndWhatItRefusesIsReported) {
  const std::string key = "vesk-instance-msg-" + std::to_string(GetCurrentProcessId());
  std::vector<std::string> got;
  std::atomic<int> after{0};
  auto first = vesk::instance::Acquire(key, "", [&](const std::string& m) {
    got.push_back(m);  // the window thread, one message at a time
    if (m.rfind("{", 0) != 0) return vesk::instance::Reply{"error: not a command", {}};
    return vesk::instance::Reply{"ok", [&] { ++after; }};
  });
  ASSERT_TRUE(first.claim) << first.err.message();

  const std::string text = "{\"command\":\"show\",\"text\":\"你好\\n\\u0000\"}";
  auto taken = vesk::instance::Acquire(key, text, nullptr);
  EXPECT_TRUE(taken.handedOver) << taken.err.message();
  EXPECT_EQ(taken.answer, "ok");
  auto refused = vesk::instance::Acquire(key, "garbage", nullptr);
  EXPECT_TRUE(refused.handedOver);
  EXPECT_NE(refused.answer, "ok");
  EXPECT_EQ(got, (std::vector<std::string>{text, "garbage"}));
  for (int i = 0; i < 1000 && after.load() == 0; ++i) Sleep(10);
  EXPECT_EQ(after.load(), 1) << "what follows the answer runs";
}

// The system's answers, except where a test says another user is at the other end.
class Peers final : public vesk::instance::peers::Identity {
 public:
  vesk::Result<std::string> OwnUser() override { return real_->OwnUser(); }
  vesk::Result<std::string> ClientUser(HANDLE pipe) override {
    return client.empty() ? real_->ClientUser(pipe) : Say(client);
  }
  vesk::Result<std::string> ServerUser(HANDLE pipe) override {
    return server.empty() ? real_->ServerUser(pipe) : Say(server);
  }
  std::string client, server;  // "" the system's answer, "!" a failed question

 private:
  static vesk::Result<std::string> Say(const std::string& user) {
    if (user == "!") return vesk::Error("OpenProcess: access denied");
    return user;
  }
  std::unique_ptr<Identity> real_ = vesk::instance::peers::NewNative();
};

std::wstring PipeName(const std::string& key) {
  DWORD session = 0;
  ProcessIdToSessionId(GetCurrentProcessId(), &session);
  auto user = vesk::instance::peers::NewNative()->OwnUser();
  return L"\\\\.\\pipe\\" + Wide(key) + L"." + Wide(user.value) + L"." +
         std::to_wstring(session);
}

// A client that speaks to the pipe directly; the answer, or "<closed>" when the
// holder hung up without one.
struct RawClient {
  HANDLE pipe = INVALID_HANDLE_VALUE;
  explicit RawClient(const std::wstring& name) {
    for (int i = 0; i < 100 && pipe == INVALID_HANDLE_VALUE; ++i) {
      pipe = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                         nullptr);
      if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeW(name.c_str(), 100);
    }
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (pipe != INVALID_HANDLE_VALUE) SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  }
  ~RawClient() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
  }
  std::string Say(const std::string& message) {
    DWORD n = 0;
    if (!WriteFile(pipe, message.data(), static_cast<DWORD>(message.size()), &n, nullptr))
      return "<closed>";
    char buf[2048];
    if (!ReadFile(pipe, buf, sizeof buf, &n, nullptr)) return "<closed>";
    return std::string(buf, n);
  }
};

TEST(Win32Instance, ThePipeIsTheUsersAndEachEndChecksTheOther) {
  const std::string key = "vesk-instance-peer-" + std::to_string(GetCurrentProcessId());
  Peers peers;
  vesk::native::Replacement<vesk::instance::peers::Identity> seam(peers);
  std::mutex mu;
  std::vector<std::string> got;
  auto first = vesk::instance::Acquire(key, "", [&](const std::string& m) {
    std::lock_guard lock(mu);
    got.push_back(m);
    return vesk::instance::Reply{m.rfind("{", 0) == 0 ? "ok" : "error: not a command", {}};
  });
  ASSERT_TRUE(first.claim) << first.err.message();
  const std::wstring name = PipeName(key);

  // Only this user may open it: a protected list with one entry, for the user.
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  {
    RawClient raw(name);
    ASSERT_EQ(GetSecurityInfo(raw.pipe, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &sd),
              ERROR_SUCCESS);
  }
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  ACCESS_ALLOWED_ACE* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, reinterpret_cast<void**>(&ace)));
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  wchar_t* sid = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidW(&ace->SidStart, &sid));
  EXPECT_EQ(vesk::win32::Utf8(sid), peers.OwnUser().value);
  LocalFree(sid);
  LocalFree(sd);

  struct Case {
    const char* what;
    std::string client;  // what the holder learns about the client
    std::string message;
    std::string answer;  // what the raw client reads
    bool reachesHandler;
  } cases[] = {
      {"this user's command", "", "{\"command\":\"show\"}", "ok", true},
      {"garbage", "", std::string("\x00\xff\x01garbage", 10), "error: not a command", true},
      {"too long", "", std::string(vesk::instance::kMaxMessage + 1, '{'),
       "error: message too long", false},
      {"another user", "S-1-5-21-1-2-3-1001", "{\"command\":\"quit\"}", "<closed>", false},
      {"a user the system would not tell", "!", "{\"command\":\"quit\"}", "<closed>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    peers.client = c.client;
    RawClient raw(name);
    ASSERT_NE(raw.pipe, INVALID_HANDLE_VALUE) << GetLastError();
    const size_t before = [&] {
      std::lock_guard lock(mu);
      return got.size();
    }();
    EXPECT_EQ(raw.Say(c.message), c.answer);
    std::lock_guard lock(mu);
    ASSERT_EQ(got.size(), before + (c.reachesHandler ? 1 : 0));
    if (c.reachesHandler) {
      EXPECT_EQ(got.back(), c.message);
    }
  }
  peers.client.clear();

  // A later start does not give its message to a holder of another user.
  peers.server = "S-1-5-21-1-2-3-1001";
  auto foreign = vesk::instance::Acquire(key, "{\"command\":\"quit\"}", nullptr);
  EXPECT_FALSE(foreign.handedOver);
  EXPECT_NE(foreign.err.message().find("another user"), std::string::npos)
      << foreign.err.message();
  peers.server.clear();
  std::lock_guard lock(mu);
  EXPECT_EQ(got.size(), 2u) << "the foreign holder got nothing";
}

TEST(Win32Instance, SilentClientsDoNotKeepALaterStartFromHandingOver) {
  const std::string key = "vesk-instance-silent-" + std::to_string(GetCurrentProcessId());
  std::atomic<int> taken{0};
  auto first = vesk::instance::Acquire(key, "", [&](const std::string&) {
    ++taken;
    return vesk::instance::Reply{"ok", {}};
  });
  ASSERT_TRUE(first.claim) << first.err.message();
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 24; ++i) silent.push_back(std::make_unique<RawClient>(PipeName(key)));
  // Within the start's limit for a holder that does not answer.
  auto later = vesk::instance::Acquire(key, "{\"command\":\"show\"}", nullptr);
  EXPECT_TRUE(later.handedOver) << later.err.message();
  EXPECT_EQ(later.answer, "ok");
  EXPECT_EQ(taken.load(), 1);
}

std::wstring RunValue() {
  wchar_t buf[1024];
  DWORD size = sizeof buf;
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                   L"VeskTranslator", RRF_RT_REG_SZ, nullptr, buf, &size) != ERROR_SUCCESS)
    return L"<none>";
  return buf;
}

TEST(Win32Autostart, RunEntryIsWrittenQuotedAndRemoved) {
  std::string program = "C:\\Program Files\\Vesk翻译\\vesk-translator.exe";
  ASSERT_FALSE(vesk::autostart::Set(true, program));
  EXPECT_TRUE(vesk::autostart::Enabled());
  EXPECT_EQ(RunValue(), L"\"" + Wide(program) + L"\" --hidden");
  ASSERT_FALSE(vesk::autostart::Set(false, program));
  EXPECT_FALSE(vesk::autostart::Enabled());
  EXPECT_EQ(RunValue(), L"<none>");
  EXPECT_FALSE(vesk::autostart::Set(false, program)) << "removing what is not there is fine";
  EXPECT_NE(vesk::autostart::ProgramFile().find("session_test.exe"), std::string::npos);
}

// The hidden window a Win32 shell would own: its procedure offers messages to the tray.
struct TrayHost {
  vesk::tray::NotifyTray* tray = nullptr;
  HWND hwnd = nullptr;

  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<TrayHost*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    LRESULT r = 0;
    if (self && self->tray && self->tray->HandleMessage(msg, wp, lp, &r)) return r;
    return DefWindowProcW(h, msg, wp, lp);
  }

  TrayHost() {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VeskTrayTestHost";
    RegisterClassExW(&wc);
    hwnd = CreateWindowExW(0, wc.lpszClassName, L"tray host", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                           nullptr, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~TrayHost() { DestroyWindow(hwnd); }
};

// NIM_MODIFY succeeds only for an icon the shell has.
bool IconPresent(HWND owner) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = 1;
  d.uFlags = NIF_TIP;
  wcscpy(d.szTip, L"probe");
  return Shell_NotifyIconW(NIM_MODIFY, &d);
}

TEST(Win32Tray, IconIsAddedAgainWhenTheShellRestartsAndTheMenuActs) {
  TrayHost host;
  ASSERT_NE(host.hwnd, nullptr);
  int shown = 0, settings = 0, quit = 0;
  std::vector<bool> listened;
  vesk::tray::Menu menu;
  menu.show = [&] { ++shown; };
  menu.listen = [&](bool on) { listened.push_back(on); };
  menu.settings = [&] { ++settings; };
  menu.quit = [&] { ++quit; };
  {
    vesk::tray::NotifyTray tray(host.hwnd, LoadIconW(nullptr, MAKEINTRESOURCEW(32512)), menu);
    host.tray = &tray;
    EXPECT_TRUE(tray.Shown());
    EXPECT_TRUE(IconPresent(host.hwnd));

    // The shell lost its icons (Explorer restarted) and says so to every top-level window.
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = host.hwnd;
    d.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(IconPresent(host.hwnd));
    SendMessageW(host.hwnd, RegisterWindowMessageW(L"TaskbarCreated"), 0, 0);
    EXPECT_TRUE(IconPresent(host.hwnd));
    EXPECT_TRUE(tray.Shown());

    // A click on the icon shows the window; menu commands reach their actions,
    // the listen item flipping from the state the page last set.
    SendMessageW(host.hwnd, vesk::tray::NotifyTray::kCallback, 0, MAKELPARAM(NIN_SELECT, 1));
    EXPECT_EQ(shown, 1);
    tray.SetListen(true);
    SendMessageW(host.hwnd, WM_COMMAND, vesk::tray::NotifyTray::kListen, 0);
    SendMessageW(host.hwnd, WM_COMMAND, vesk::tray::NotifyTray::kListen, 0);
    EXPECT_EQ(listened, (std::vector<bool>{false, true}));
    SendMessageW(host.hwnd, WM_COMMAND, vesk::tray::NotifyTray::kShow, 0);
    SendMessageW(host.hwnd, WM_COMMAND, vesk::tray::NotifyTray::kSettings, 0);
    SendMessageW(host.hwnd, WM_COMMAND, vesk::tray::NotifyTray::kQuit, 0);
    EXPECT_EQ(shown, 2);
    EXPECT_EQ(settings, 1);
    EXPECT_EQ(quit, 1);
    host.tray = nullptr;
  }
  EXPECT_FALSE(IconPresent(host.hwnd)) << "the icon goes with the tray";
}

TEST(Win32Tray, NotifyShowsABalloonFromTheIcon) {
  TrayHost host;
  ASSERT_NE(host.hwnd, nullptr);
  const std::string title = "Vesk翻译 仍在运行";
  const std::string text = "窗口已最小化到托盘，划词翻译照常工作。";
  {
    vesk::tray::NotifyTray tray(host.hwnd, LoadIconW(nullptr, MAKEINTRESOURCEW(32512)), {});
    host.tray = &tray;
    EXPECT_TRUE(tray.Notify(title, text));
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof d;
    d.hWnd = host.hwnd;
    d.uID = 1;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, &d));
    EXPECT_FALSE(tray.Notify(title, text)) << "no icon, no balloon";
    host.tray = nullptr;
  }

  // The shell keeps 63 and 255 characters: longer texts are cut, never inside a
  // surrogate pair.
  const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
  struct Case {
    std::string title, text;
    std::wstring wantTitle, wantText;
  } cases[] = {
      {title, text, Wide(title), Wide(text)},
      {std::string(70, 'a'), std::string(300, 'b'), std::wstring(63, L'a'),
       std::wstring(255, L'b')},
      {std::string(62, 'a') + emoji, std::string(254, 'b') + emoji, std::wstring(62, L'a'),
       std::wstring(254, L'b')},
      {std::string(61, 'a') + emoji, "", std::wstring(61, L'a') + Wide(emoji), L""},
  };
  for (const Case& c : cases) {
    const NOTIFYICONDATAW d = vesk::tray::NotifyTray::Balloon(host.hwnd, c.title, c.text);
    EXPECT_EQ(d.hWnd, host.hwnd);
    EXPECT_EQ(d.uID, 1u);
    EXPECT_EQ(d.uFlags, static_cast<UINT>(NIF_INFO));
    EXPECT_EQ(std::wstring(d.szInfoTitle), c.wantTitle) << c.title;
    EXPECT_EQ(std::wstring(d.szInfo), c.wantText) << c.text.size();
  }
}

}  // namespace
