// vesk-translator.exe's window under Wine: without a WebView2 runtime it says so
// in a message box and ends; with the WebView2 double registered as the runtime
// the window's own code runs against it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <winsock2.h>  // before windows.h (program.h)
// The local HTTP API's client (the library the program serves it with).
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "backend/pkg/tray/tray_win32.h"
#include "backend/shell/assets.h"
#include "backend/shell/webview2_runtime.h"
#include "win32/support/loopback_server.h"
#include "win32/support/program.h"
#include "win32/support/webview2_runtime.h"
#include "win32/support/win32_support.h"
#include "win32/webview2_double/double_commands.h"

namespace vesk::testwin {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

// A top-level window of process pid with the given class, or null.
HWND WindowOf(DWORD pid, const wchar_t* cls) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    HWND found;
  } s{pid, cls, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (owner != s->pid || wcscmp(name, s->cls) != 0) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

std::string TextOf(HWND w) {
  wchar_t buf[2048] = {};
  GetWindowTextW(w, buf, 2048);
  return Utf8(buf);
}

// The texts of a dialog's static controls, one after another.
std::string StaticTexts(HWND dialog) {
  std::string all;
  EnumChildWindows(
      dialog,
      [](HWND w, LPARAM p) -> BOOL {
        wchar_t name[64] = {};
        GetClassNameW(w, name, 64);
        if (_wcsicmp(name, L"Static") == 0) *reinterpret_cast<std::string*>(p) += TextOf(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&all));
  return all;
}

// The texts of the program's message box, titled as the program's boxes are,
// once they are there (within 30 s), after pressing its OK; empty when none came.
std::string AnswerMessageBox(DWORD pid) {
  HWND box = nullptr;
  std::string text;
  // Found while it is still being built: its texts come a moment later.
  PumpUntil(
      [&] {
        box = WindowOf(pid, L"#32770");
        text = box ? StaticTexts(box) : "";
        return !text.empty();
      },
      30000);
  if (text.empty()) return text;
  EXPECT_EQ(TextOf(box), shell::kWebView2MissingTitle);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
  return text;
}

// The WebView2 double in the program: its log of what the window did to the view,
// and the page's side (messages, navigations) sent to its window.
class Page {
 public:
  Page(DWORD pid, fs::path log) : pid_(pid), log_(std::move(log)) {}

  // Every line the double has logged so far.
  std::vector<nlohmann::json> Entries() const {
    std::vector<nlohmann::json> all;
    std::istringstream in(ReadFile(log_));
    for (std::string line; std::getline(in, line);) {
      auto entry = nlohmann::json::parse(line, nullptr, false);
      if (!entry.is_discarded()) all.push_back(std::move(entry));
    }
    return all;
  }
  // What reached the page's message listener, as JSON texts.
  std::vector<std::string> Messages() const {
    std::vector<std::string> messages;
    for (const auto& e : Entries())
      if (e.value("event", "") == "message") messages.push_back(e.value("json", ""));
    return messages;
  }
  // Entries of this kind (for this address, when one is given).
  std::size_t Count(const std::string& event, const std::string& uri = "") const {
    std::size_t n = 0;
    for (const auto& e : Entries())
      n += e.value("event", "") == event && (uri.empty() || e.value("uri", "") == uri);
    return n;
  }
  std::size_t ScriptsRun() const {
    std::size_t n = 0;
    for (const auto& e : Entries()) n += e.value("event", "") == "script";
    return n;
  }
  // The first entry of this kind for this address that has come within 20 s.
  nlohmann::json WaitFor(const std::string& event, const std::string& uri) const {
    nlohmann::json found;
    PumpUntil(
        [&] {
          for (const auto& e : Entries())
            if (e.value("event", "") == event && e.value("uri", "") == uri) found = e;
          return !found.is_null();
        },
        20000);
    return found;
  }
  // The first message that contains text, within 20 s; empty when none came.
  std::string WaitForMessage(const std::string& text) const {
    std::string found;
    PumpUntil(
        [&] {
          for (const auto& s : Messages())
            if (s.find(text) != std::string::npos) found = s;
          return !found.empty();
        },
        20000);
    return found;
  }

  bool Loaded() const {
    return !WaitFor("response", "https://app.vesk.invalid/index.html").is_null();
  }

  bool Send(DoubleCommand command, const std::string& text) const {
    HWND w = nullptr;
    while ((w = FindWindowExW(HWND_MESSAGE, w, L"VeskWebView2Double", nullptr))) {
      DWORD owner = 0;
      GetWindowThreadProcessId(w, &owner);
      if (owner == pid_) break;
    }
    if (!w) return false;
    COPYDATASTRUCT data{static_cast<ULONG_PTR>(command), static_cast<DWORD>(text.size()),
                        const_cast<char*>(text.data())};
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(w, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data), SMTO_BLOCK,
                               20000, &result) &&
           result == 1;
  }
  // Posts a bridge call as bridge.js does and waits for the message with its answer.
  std::string Call(int id, const std::string& method, const nlohmann::json& args) const {
    const nlohmann::json message{{"id", id}, {"method", method}, {"args", args}};
    if (!Send(DoubleCommand::kPost, message.dump())) return "";
    return WaitForMessage(R"(["resolve",)" + std::to_string(id) + ",");
  }

 private:
  DWORD pid_;
  fs::path log_;
};

// The program's window once it is shown, within 30 s.
HWND ShownWindow(DWORD pid) {
  HWND w = nullptr;
  PumpUntil([&] { return (w = WindowOf(pid, L"VeskTranslatorWindow")) && IsWindowVisible(w); },
            30000);
  return w && IsWindowVisible(w) ? w : nullptr;
}

// The program's window once it is shown with the page loaded; null, with the
// failure reported, when either does not come.
HWND ShownWithPage(const Program& p, const Page& page) {
  if (!p.started()) {
    ADD_FAILURE() << "the program did not start";
    return nullptr;
  }
  HWND w = ShownWindow(p.pid());
  if (!w) {
    ADD_FAILURE() << "no window shown within 30 s";
  } else if (!page.Loaded()) {
    // Shown for its theme, maybe before the view exists: the page answers once loaded.
    ADD_FAILURE() << "the page was not loaded within 20 s";
    w = nullptr;
  }
  return w;
}

std::size_t Count(const std::vector<std::string>& messages, const std::string& text) {
  std::size_t n = 0;
  for (const auto& s : messages) n += s.find(text) != std::string::npos;
  return n;
}

// A loopback port that was free a moment ago.
int FreePort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  closesocket(s);
  return port;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / "vesk-window-win32";
    // Wine lets go of a finished program's output files a moment after it ends.
    std::error_code ec;
    for (int i = 0; i < 200 && (fs::remove_all(root_, ec), fs::exists(root_, ec)); ++i) Sleep(50);
    fs::create_directories(root_ / "home");
    env_ = {{"USERPROFILE", (root_ / "home").string()},
            {"VESK_WEBVIEW2_DOUBLE_LOG", (root_ / "double.log").string()},
            {"VESK_TRACE_BRIDGE", "1"}};
    // Web links go to the system browser: Wine's hands them to this host program.
    RegSetKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers", REG_SZ, L"true",
                    sizeof L"true");
  }
  void TearDown() override {
    ForgetRuntimes();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", L"Browsers");
    std::error_code ec;
    for (int i = 0; i < 100 && (fs::remove_all(root_, ec), fs::exists(root_, ec)); ++i) Sleep(50);
  }
  fs::path ConfigFile() const { return root_ / "home" / "VeskTranslator" / "configV3.json"; }
  // The document a first start writes, changed by the test, as the user's configuration.
  void WriteConfig(const std::function<void(nlohmann::json&)>& change) const {
    const fs::path build = fs::path(Beside(L"..\\vesk-translator.exe")).parent_path();
    auto doc = nlohmann::json::parse(ReadFile(build / "assets" / "default.json"));
    change(doc);
    fs::create_directories(ConfigFile().parent_path());
    std::ofstream(ConfigFile(), std::ios::binary | std::ios::trunc) << doc.dump();
  }

  fs::path root_;
  std::map<std::string, std::string> env_;
};

TEST_F(WindowTest, WithoutARuntimeAMessageBoxSaysSoAndNothingIsWritten) {
  ForgetRuntimes();
  fs::create_directories(ConfigFile().parent_path());
  const std::string kept = R"({"kept":"as it was"})";
  std::ofstream(ConfigFile(), std::ios::binary) << kept;

  Program p(root_, L"", env_);
  ASSERT_TRUE(p.started());
  const std::string text = AnswerMessageBox(p.pid());
  ASSERT_FALSE(text.empty()) << "no message box within 30 s";
  EXPECT_THAT(text, HasSubstr("未找到 WebView2 运行时"));
  EXPECT_THAT(text, HasSubstr("https://developer.microsoft.com/microsoft-edge/webview2/"));

  Finished f = p.Wait();
  EXPECT_EQ(f.status, 1u) << f.out << f.err;
  EXPECT_THAT(f.err, HasSubstr("the WebView2 runtime is missing"));
  EXPECT_EQ(ReadFile(ConfigFile()), kept);
  std::size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root_ / "home"))
    files += e.is_regular_file();
  EXPECT_EQ(files, 1u) << "something besides the configuration file was written";
}

TEST_F(WindowTest, ThePageIsServedCallsAnsweredEventsDeliveredAndLinksKeptOut) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  Program p(root_, L"", env_);
  ASSERT_TRUE(p.started());
  Page page(p.pid(), root_ / "double.log");
  HWND w = ShownWindow(p.pid());
  ASSERT_TRUE(w) << "no window shown within 30 s\n" << p.Wait(0).out;

  // Title, start size, resizable, centred on its screen once the page has loaded.
  EXPECT_EQ(TextOf(w), "Vesk翻译 - 快、准、稳");
  RECT r;
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 620);
  EXPECT_TRUE(GetWindowLongW(w, GWL_STYLE) & WS_THICKFRAME);
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &screen));
  // Under X the window manager's answer to the first map arrives a moment later.
  auto centred = [&] {
    return GetWindowRect(w, &r) &&
           std::abs((r.left + r.right) / 2 - (screen.rcWork.left + screen.rcWork.right) / 2) <= 1 &&
           std::abs((r.top + r.bottom) / 2 - (screen.rcWork.top + screen.rcWork.bottom) / 2) <= 1;
  };
  EXPECT_TRUE(PumpUntil(centred, 3000))
      << "window at " << r.left << "," << r.top << " - " << r.right << "," << r.bottom;

  // The entry page from the program's own files, under the page's policy.
  const nlohmann::json entry = page.WaitFor("response", "https://app.vesk.invalid/index.html");
  ASSERT_FALSE(entry.is_null());
  EXPECT_EQ(entry["status"], 200);
  const std::string headers = entry["headers"];
  EXPECT_THAT(headers,
              HasSubstr(std::string("Content-Security-Policy: ") + shell::kContentSecurityPolicy));
  EXPECT_THAT(headers, HasSubstr("Content-Type: text/html"));
  EXPECT_EQ(entry["body"], std::string(shell::FindPageFile("/index.html")->data));
  for (const auto& [uri, status] : std::vector<std::pair<std::string, int>>{
           {"https://app.vesk.invalid/no-such-file.js", 404},
           {"https://elsewhere.invalid/script.js", 0}}) {  // not ours: never answered
    ASSERT_TRUE(page.Send(DoubleCommand::kFetch, uri));
    EXPECT_EQ(page.WaitFor("response", uri).value("status", -1), status) << uri;
  }

  // Calls from the page run and their answers come back as messages, never as scripts.
  EXPECT_THAT(page.Call(1, "Window.GetSize", nlohmann::json::array()),
              HasSubstr(R"(["resolve",1,true,{"h":620,"w":300}])"));
  EXPECT_THAT(page.Call(2, "GetSettings", nlohmann::json::array()),
              HasSubstr(R"(["resolve",2,true,{)"));
  EXPECT_THAT(page.Call(3, "NoSuchMethod", nlohmann::json::array()),
              HasSubstr(R"(["resolve",3,false,"unknown method: NoSuchMethod"])"));

  // Events reach the page only for what it listens to, and only this document.
  auto menu = [&](UINT command) {
    DWORD_PTR ignored = 0;
    return SendMessageTimeoutW(w, WM_COMMAND, command, 0, SMTO_BLOCK, 20000, &ignored) != 0;
  };
  EXPECT_THAT(page.Call(4, "Events.On", {"openSetting"}), HasSubstr(R"(["resolve",4,true,null])"));
  ASSERT_TRUE(menu(tray::NotifyTray::kSettings));
  EXPECT_THAT(page.WaitForMessage(R"(["dispatch","openSetting")"), HasSubstr("[]"));
  ASSERT_TRUE(menu(tray::NotifyTray::kListen));  // emits updateHomeProperty: nobody listens
  ASSERT_TRUE(page.Send(DoubleCommand::kNavigate, "https://app.vesk.invalid/index.html"));
  ASSERT_TRUE(menu(tray::NotifyTray::kSettings));  // the new document has not subscribed
  EXPECT_THAT(page.Call(5, "Window.GetSize", nlohmann::json::array()),
              HasSubstr(R"(["resolve",5,)"));
  const std::vector<std::string> messages = page.Messages();
  EXPECT_EQ(Count(messages, R"(["dispatch","openSetting")"), 1u);
  EXPECT_EQ(Count(messages, R"(["dispatch","updateHomeProperty")"), 0u);
  EXPECT_EQ(page.ScriptsRun(), 0u) << "answers and events travel as data, not as scripts";

  // Nothing else opens inside the window; web addresses go to the system browser.
  struct Case {
    DoubleCommand command;
    std::string uri;
    const char* event;
    const char* key;
    bool value;
    std::string logged;
  } cases[] = {
      {DoubleCommand::kNavigate, "https://example.com/page", "navigation", "cancelled", true,
       "open in browser: https://example.com/page"},
      {DoubleCommand::kNavigate, "file:///C:/windows/win.ini", "navigation", "cancelled", true,
       "navigation refused: file:///C:/windows/win.ini"},
      {DoubleCommand::kNewWindow, "https://example.org/", "newWindow", "handled", true,
       "open in browser: https://example.org/"},
      {DoubleCommand::kNavigate, "https://app.vesk.invalid/index.html#/setting", "navigation",
       "cancelled", false, ""},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(page.Send(c.command, c.uri)) << c.uri;
    const nlohmann::json e = page.WaitFor(c.event, c.uri);
    EXPECT_EQ(e.value(c.key, !c.value), c.value) << c.uri;
  }

  // The end of the session and the close both keep the window's state.
  EXPECT_THAT(page.Call(6, "Window.SetSize", {320, 640}), HasSubstr(R"(["resolve",6,true,null])"));
  // As above: the window manager's answer to an earlier change can show for a moment.
  PumpUntil(
      [&] {
        RECT r;
        return GetWindowRect(w, &r) && r.right - r.left == 320 && r.bottom - r.top == 640;
      },
      5000);
  EXPECT_EQ(SendMessageW(w, WM_QUERYENDSESSION, 0, 0), TRUE);
  SendMessageW(w, WM_ENDSESSION, TRUE, 0);
  auto saved = nlohmann::json::parse(ReadFile(ConfigFile()), nullptr, false);
  EXPECT_EQ(saved["windowProperty"]["size"]["width"], 320) << saved["windowProperty"].dump();
  EXPECT_EQ(saved["windowProperty"]["size"]["height"], 640);
  EXPECT_THAT(page.Call(7, "Window.SetSize", {310, 630}), HasSubstr(R"(["resolve",7,true,null])"));
  // With the tray shown, closing hides the window (the default document's choice);
  // quitting from the tray ends the program.
  PostMessageW(w, WM_CLOSE, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return !IsWindowVisible(w); }, 20000));
  saved = nlohmann::json::parse(ReadFile(ConfigFile()), nullptr, false);
  EXPECT_EQ(saved["windowProperty"]["size"]["width"], 310) << saved["windowProperty"].dump();
  EXPECT_EQ(saved["windowProperty"]["size"]["height"], 630);
  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  Finished f = p.Wait();
  EXPECT_EQ(f.status, 0u) << f.out << f.err;
  for (const Case& c : cases) {
    if (c.logged.empty()) continue;
    EXPECT_THAT(f.out, HasSubstr(c.logged));
  }
  EXPECT_THAT(f.out, HasSubstr("bridge answered: GetSettings ok"));
  // The first close into the tray says so from the tray icon.
  EXPECT_THAT(f.out, HasSubstr("notification: Vesk翻译 仍在运行"));
  bool closed = false;
  for (const auto& e : page.Entries()) closed = closed || e.value("event", "") == "closed";
  EXPECT_TRUE(closed) << "the view was not closed";
}

TEST_F(WindowTest, LaterStartsHandTheirCommandsToTheRunningProgram) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  Program first(root_, L"", env_);
  Page page(first.pid(), root_ / "double.log");
  HWND w = ShownWithPage(first, page);
  ASSERT_TRUE(w);
  // Closed into the tray, then shown again by a later start's command.
  PostMessageW(w, WM_CLOSE, 0, 0);
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(w); }, 20000));
  const fs::path later = root_ / "later";
  fs::create_directories(later);
  {
    Program show(later, L"--show", env_);
    Finished f = show.Wait();
    EXPECT_EQ(f.status, 0u) << f.out << f.err;
    EXPECT_THAT(f.out, HasSubstr("handed to the running program"));
  }
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w) != FALSE; }, 20000))
      << "the running program did not show its window";

  // The local HTTP API, switched on from the page as a user does.
  auto settings = nlohmann::json::parse(page.Call(1, "GetSettings", nlohmann::json::array()),
                                        nullptr, false);
  ASSERT_TRUE(settings.is_array() && settings.size() == 4) << settings;
  nlohmann::json doc = settings[3];
  const int port = FreePort();
  ASSERT_GT(port, 0);
  doc["common"]["httpApiPort"] = port;
  EXPECT_THAT(page.Call(2, "SetSettings", {"common", doc}), HasSubstr(R"(["resolve",2,true)"));
  httplib::Client api("127.0.0.1", port);
  PumpUntil([&] { return static_cast<bool>(api.Get("/")); }, 20000);
  auto about = api.Get("/");
  ASSERT_TRUE(about) << "the API did not listen on " << port;
  EXPECT_EQ(about->status, 200);
  EXPECT_EQ(nlohmann::json::parse(about->body, nullptr, false)["name"], "Vesk翻译") << about->body;
  auto page403 = api.Post("/show", {{"Origin", "https://page.example"}}, "", "application/json");
  ASSERT_TRUE(page403);
  EXPECT_EQ(page403->status, 403);
  {
    Program quit(later, L"--quit", env_);
    Finished f = quit.Wait();
    EXPECT_EQ(f.status, 0u) << f.out << f.err;
  }
  Finished f = first.Wait();
  EXPECT_EQ(f.status, 0u) << "the running program did not quit: " << f.out << f.err;
  EXPECT_FALSE(ReadFile(ConfigFile()).empty()) << "the settings were not saved";
}

TEST_F(WindowTest, WindowOperationsFromThePage) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  // An update check that finds a newer version asks the user in a question box.
  vesk::test::LoopbackServer updates([](const vesk::test::RawRequest&) {
    return vesk::test::LoopbackServer::Answer(200, R"({"version":"99.0.0","readme":"fixes"})");
  });
  env_["VESK_ENDPOINT_UPDATE"] = updates.Origin();
  Program p(root_, L"", env_);
  Page page(p.pid(), root_ / "double.log");
  HWND w = ShownWithPage(p, page);
  ASSERT_TRUE(w);

  EXPECT_THAT(page.Call(1, "Window.SetAlwaysOnTop", {true}),
              HasSubstr(R"(["resolve",1,true,null])"));
  EXPECT_TRUE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);
  EXPECT_THAT(page.Call(2, "Window.SetAlwaysOnTop", {false}),
              HasSubstr(R"(["resolve",2,true,null])"));
  EXPECT_FALSE(GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST);

  SetWindowPos(w, nullptr, 5, 7, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  EXPECT_THAT(page.Call(3, "Window.Center", nlohmann::json::array()),
              HasSubstr(R"(["resolve",3,true,null])"));
  RECT r;
  MONITORINFO screen{};
  screen.cbSize = sizeof screen;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &screen));
  // Under Wine the window manager's answer to the earlier move can show for a moment
  // after the centring: wait for the window to settle where it was put.
  PumpUntil(
      [&] {
        return GetWindowRect(w, &r) &&
               std::abs((r.left + r.right) / 2 - (screen.rcWork.left + screen.rcWork.right) / 2) <=
                   1;
      },
      5000);
  EXPECT_NEAR((r.left + r.right) / 2, (screen.rcWork.left + screen.rcWork.right) / 2, 1);
  EXPECT_THAT(
      page.Call(4, "Window.SetSize", {0, 10}),
      HasSubstr(R"(["resolve",4,false,"Window.SetSize: width and height must be positive"])"));

  EXPECT_THAT(page.Call(5, "Clipboard.SetText", {"复制 ✓"}),
              HasSubstr(R"(["resolve",5,true,true])"));
  std::string copied;
  if (OpenClipboard(nullptr)) {
    if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
      copied = Utf8(static_cast<const wchar_t*>(GlobalLock(h)));
      GlobalUnlock(h);
    }
    CloseClipboard();
  }
  EXPECT_EQ(copied, "复制 ✓");

  // The folder chooser is owned by the window and titled for the configuration.
  const nlohmann::json choose{{"id", 6}, {"method", "SelectConfigFolder"}, {"args", {}}};
  ASSERT_TRUE(page.Send(DoubleCommand::kPost, choose.dump()));
  HWND chooser = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        chooser = WindowOf(p.pid(), L"#32770");
        return chooser && TextOf(chooser) == "选择存放配置文件的目录";
      },
      20000))
      << "no folder chooser: " << (chooser ? TextOf(chooser) : "none");
  EXPECT_EQ(GetWindow(chooser, GW_OWNER), w);
  PostMessageW(chooser, WM_COMMAND, IDCANCEL, 0);
  EXPECT_THAT(page.WaitForMessage(R"(["resolve",6,)"), HasSubstr(R"(["resolve",6,true,""])"));

  // The question box: owned by the window, Yes the default answer.
  const nlohmann::json check{{"id", 7}, {"method", "CheckUpdate"}, {"args", {}}};
  ASSERT_TRUE(page.Send(DoubleCommand::kPost, check.dump()));
  HWND question = nullptr;
  ASSERT_TRUE(PumpUntil(
      [&] {
        question = WindowOf(p.pid(), L"#32770");
        return question && TextOf(question) == "通知" && !StaticTexts(question).empty();
      },
      20000))
      << "no question box";
  EXPECT_THAT(StaticTexts(question), HasSubstr("99.0.0"));
  EXPECT_EQ(GetWindow(question, GW_OWNER), w);
  auto isDefault = [&](int id) {
    HWND button = GetDlgItem(question, id);
    return button && (GetWindowLongW(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
  };
  // Marked a moment after the texts, once the box has finished building.
  EXPECT_TRUE(PumpUntil([&] { return isDefault(IDYES); }, 5000));
  EXPECT_FALSE(isDefault(IDNO));
  PostMessageW(question, WM_COMMAND, IDNO, 0);
  EXPECT_THAT(page.WaitForMessage(R"(["resolve",7,)"), HasSubstr(R"(["resolve",7,true,null])"));

  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  EXPECT_EQ(p.Wait().status, 0u);
}

TEST_F(WindowTest, APerUserRuntimeHoldsTheStartUpNoticeUntilThePageListens) {
  RegisteredRuntime runtime(HKEY_CURRENT_USER);
  ASSERT_TRUE(runtime.ok());
  // A configuration file that cannot be read: the start-up step reports it.
  fs::create_directories(ConfigFile());
  Program p(root_, L"", env_);
  Page page(p.pid(), root_ / "double.log");
  HWND w = ShownWithPage(p, page);
  ASSERT_TRUE(w);
  ASSERT_TRUE(PumpUntil(
      [&] { return ReadFile(root_ / "stdout.txt").find("initConfig err:") != std::string::npos; },
      30000));
  EXPECT_EQ(Count(page.Messages(), R"(["dispatch",)"), 0u);
  EXPECT_THAT(page.Call(1, "Events.On", {"notice"}), HasSubstr(R"(["resolve",1,true,null])"));
  EXPECT_THAT(page.WaitForMessage(R"(["dispatch","notice")"), HasSubstr("初始化本地配置文件失败"));
  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  EXPECT_EQ(p.Wait().status, 0u);
}

// The configuration's theme colours the window before the view paints: dark for
// "dark", light for "auto" (the page reads the desktop itself).
TEST_F(WindowTest, TheWindowShowsOnItsThemesBackground) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  for (const auto& [theme, colour] : std::vector<std::pair<std::string, COLORREF>>{
           {"dark", RGB(0x1e, 0x1f, 0x22)}, {"auto", RGB(0xff, 0xff, 0xff)}}) {
    WriteConfig([&](nlohmann::json& doc) { doc["common"]["theme"] = theme; });
    Program p(root_, L"", env_);
    ASSERT_TRUE(p.started());
    HWND w = ShownWindow(p.pid());
    ASSERT_TRUE(w) << "no window shown within 30 s";
    COLORREF seen = CLR_INVALID;
    EXPECT_TRUE(PumpUntil(
        [&] {
          // Read where the window is now: a window manager may still move it.
          RECT client;
          if (!GetClientRect(w, &client)) return false;
          POINT middle{client.right / 2, client.bottom / 2};
          ClientToScreen(w, &middle);
          HDC screen = GetDC(nullptr);
          seen = GetPixel(screen, middle.x, middle.y);
          ReleaseDC(nullptr, screen);
          return seen == colour;
        },
        20000))
        << theme << ": 0x" << std::hex << seen;
    PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
    EXPECT_EQ(p.Wait().status, 0u);
  }
}

// The runtime's failures while it makes the environment and the view: a failed
// environment is made again, a view whose browser process went away comes from a
// new environment; only when the tries run out is the user told.
TEST_F(WindowTest, FailedCreationIsTriedAgainBeforeTheUserIsTold) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  struct Case {
    const char* fail;
    std::size_t environments, views;
  };
  for (const Case& c :
       std::vector<Case>{{"environment", 2, 1}, {"controller-invalid-state", 2, 2}}) {
    SCOPED_TRACE(c.fail);
    std::filesystem::remove(root_ / "double.log");
    auto env = env_;
    env["VESK_WEBVIEW2_DOUBLE_FAIL"] = c.fail;
    Program p(root_, L"", env);
    ASSERT_TRUE(p.started());
    Page page(p.pid(), root_ / "double.log");
    EXPECT_TRUE(page.Loaded());
    HWND w = ShownWindow(p.pid());
    ASSERT_TRUE(w) << "no window shown within 30 s";
    EXPECT_EQ(page.Count("environment"), c.environments);
    EXPECT_EQ(page.Count("controller"), c.views);
    PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
    Finished f = p.Wait();
    EXPECT_EQ(f.status, 0u) << f.out << f.err;
    EXPECT_THAT(f.out, HasSubstr("trying again"));
  }

  auto env = env_;
  env["VESK_WEBVIEW2_DOUBLE_FAIL"] = "environment-always";
  std::filesystem::remove(root_ / "double.log");
  Program p(root_, L"", env);
  ASSERT_TRUE(p.started());
  const std::string text = AnswerMessageBox(p.pid());
  ASSERT_FALSE(text.empty()) << "no message box within 30 s";
  EXPECT_THAT(text, HasSubstr("WebView2 运行时未能启动"));
  EXPECT_THAT(text, HasSubstr("0x80004005"));
  Finished f = p.Wait();
  EXPECT_EQ(f.status, 1u) << f.out << f.err;
  EXPECT_THAT(f.err, HasSubstr("WebView2: the environment was not created: 0x80004005"));
  EXPECT_EQ(Page(p.pid(), root_ / "double.log").Count("environment"), 3u);
}

constexpr char kEntry[] = "https://app.vesk.invalid/index.html";

// A browser or page process that dies takes the page with it: the view comes again
// from a new environment, the page is served and restores itself from the back
// end, and the program goes on with the user's settings.
TEST_F(WindowTest, AViewWhoseProcessEndedIsMadeAgain) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  for (const auto& [fail, why] : std::vector<std::pair<std::string, std::string>>{
           {"browser-process-exited", "browser process exited"},
           {"render-process-exited", "page process exited"}}) {
    SCOPED_TRACE(fail);
    fs::remove(root_ / "double.log");
    WriteConfig([](nlohmann::json& doc) { doc["common"]["tarLang"] = "ja"; });
    auto env = env_;
    env["VESK_WEBVIEW2_DOUBLE_FAIL"] = fail;
    Program p(root_, L"", env);
    ASSERT_TRUE(p.started());
    Page page(p.pid(), root_ / "double.log");
    HWND w = ShownWindow(p.pid());
    ASSERT_TRUE(w) << "no window shown within 30 s";
    ASSERT_TRUE(PumpUntil([&] { return page.Count("response", kEntry) == 2; }, 20000))
        << "the page was not served again\n" << ReadFile(root_ / "stdout.txt");
    EXPECT_EQ(page.Count("process failed"), 1u);
    EXPECT_EQ(page.Count("closed"), 1u);
    EXPECT_EQ(page.Count("environment released"), 1u);
    EXPECT_EQ(page.Count("environment"), 2u);
    EXPECT_EQ(page.Count("controller"), 2u);

    // The new page is told it replaces one and finds the back end as it was.
    EXPECT_THAT(page.Call(1, "Window.Restore", nlohmann::json::array()),
                HasSubstr(R"("replaced":true)"));
    auto settings = nlohmann::json::parse(page.Call(2, "GetSettings", nlohmann::json::array()),
                                          nullptr, false);
    ASSERT_TRUE(settings.is_array() && settings.size() == 4) << settings;
    nlohmann::json doc = settings[3];
    EXPECT_EQ(doc["common"]["tarLang"], "ja");
    doc["common"]["secondLang"] = "fr";
    EXPECT_THAT(page.Call(3, "SetSettings", {"common", doc}), HasSubstr(R"(["resolve",3,true)"));

    PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
    Finished f = p.Wait();
    EXPECT_EQ(f.status, 0u) << f.out << f.err;
    EXPECT_THAT(f.out, HasSubstr("view process ended: " + why));
    EXPECT_THAT(f.out, HasSubstr("view made again"));
    const auto saved = nlohmann::json::parse(ReadFile(ConfigFile()), nullptr, false);
    EXPECT_EQ(saved["common"]["tarLang"], "ja") << ReadFile(ConfigFile());
    EXPECT_EQ(saved["common"]["secondLang"], "fr");
    EXPECT_EQ(page.Count("call after close"), 0u);
  }
}

// Hidden into the tray with releaseViewAfter 0, the window lets its view and its
// environment go once the page has handed over its state; a later start's --show
// makes them again and the new page gets that state back.
TEST_F(WindowTest, AHiddenWindowReleasesItsViewAndMakesItAgainWhenShown) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  WriteConfig([](nlohmann::json& doc) { doc["common"]["releaseViewAfter"] = 0; });
  Program first(root_, L"", env_);
  Page page(first.pid(), root_ / "double.log");
  HWND w = ShownWithPage(first, page);
  ASSERT_TRUE(w);
  EXPECT_THAT(page.Call(1, "Events.On", {"releaseView"}), HasSubstr(R"(["resolve",1,true,null])"));

  // Esc on the page: into the tray; the page is asked before its view goes.
  const nlohmann::json hide{{"id", 2}, {"method", "Window.Hide"}, {"args", nlohmann::json::array()}};
  ASSERT_TRUE(page.Send(DoubleCommand::kPost, hide.dump()));
  ASSERT_TRUE(PumpUntil([&] { return !IsWindowVisible(w); }, 20000));
  ASSERT_FALSE(page.WaitForMessage(R"(["dispatch","releaseView")").empty());
  EXPECT_EQ(page.Count("closed"), 0u) << "released before the page answered";
  const nlohmann::json release{
      {"id", 3}, {"method", "Window.Release"}, {"args", {true, {{"inputText", "你好"}}}}};
  ASSERT_TRUE(page.Send(DoubleCommand::kPost, release.dump()));
  ASSERT_TRUE(PumpUntil([&] { return page.Count("environment released") == 1; }, 20000))
      << ReadFile(root_ / "stdout.txt");
  EXPECT_EQ(page.Count("closed"), 1u);
  EXPECT_FALSE(IsWindowVisible(w));

  const fs::path later = root_ / "later";
  fs::create_directories(later);
  {
    Program show(later, L"--show", env_);
    Finished f = show.Wait();
    EXPECT_EQ(f.status, 0u) << f.out << f.err;
  }
  EXPECT_TRUE(PumpUntil([&] { return IsWindowVisible(w) != FALSE; }, 20000));
  ASSERT_TRUE(PumpUntil([&] { return page.Count("response", kEntry) == 2; }, 20000))
      << "the page was not served again\n" << ReadFile(root_ / "stdout.txt");
  EXPECT_EQ(page.Count("environment"), 2u);
  EXPECT_EQ(page.Count("controller"), 2u);
  const std::string restored = page.Call(4, "Window.Restore", nlohmann::json::array());
  EXPECT_THAT(restored, HasSubstr(R"("replaced":true)"));
  EXPECT_THAT(restored, HasSubstr(R"("inputText":"你好")"));

  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  Finished f = first.Wait();
  EXPECT_EQ(f.status, 0u) << f.out << f.err;
  EXPECT_THAT(f.out, HasSubstr("view released: hidden"));
  EXPECT_EQ(page.Count("call after close"), 0u);
}

// Quitting before the view exists: the runtime ends the view's creation with
// E_ABORT while the window is destroyed, and the program ends as after any quit.
TEST_F(WindowTest, AQuitBeforeTheViewExistsIsAnOrdinaryEnd) {
  RegisteredRuntime runtime(HKEY_LOCAL_MACHINE);
  ASSERT_TRUE(runtime.ok());
  auto env = env_;
  env["VESK_WEBVIEW2_DOUBLE_FAIL"] = "controller-pending";
  Program p(root_, L"", env);
  ASSERT_TRUE(p.started());
  HWND w = ShownWindow(p.pid());
  ASSERT_TRUE(w) << "no window shown within 30 s";
  Page page(p.pid(), root_ / "double.log");
  EXPECT_EQ(page.Count("controller"), 1u);
  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  Finished f = p.Wait();
  EXPECT_EQ(f.status, 0u) << f.out << f.err;
  EXPECT_EQ(page.Count("controller aborted"), 1u);
  EXPECT_THAT(f.err, Not(HasSubstr("Error")));
  EXPECT_THAT(f.out, Not(HasSubstr("was not created")));
}

TEST_F(WindowTest, ALoaderBesideTheProgramIsUsed) {
  ForgetRuntimes();
  const fs::path app = root_ / "app";
  fs::create_directories(app / "assets");
  const fs::path build = fs::path(Beside(L"..\\vesk-translator.exe")).parent_path();
  fs::copy_file(build / "vesk-translator.exe", app / "vesk-translator.exe");
  fs::copy_file(build / "assets" / "default.json", app / "assets" / "default.json");
  fs::copy_file(
      fs::path(DoubleRuntimeFolder()) / "EBWebView" / "x64" / "EmbeddedBrowserWebView.dll",
      app / "WebView2Loader.dll");
  Program p(root_, L"", env_, "", (app / "vesk-translator.exe").wstring());
  ASSERT_TRUE(p.started());
  HWND w = ShownWindow(p.pid());
  ASSERT_TRUE(w) << "no window shown within 30 s";
  PostMessageW(w, WM_COMMAND, tray::NotifyTray::kQuit, 0);
  Finished f = p.Wait();
  EXPECT_EQ(f.status, 0u) << f.err;
  EXPECT_THAT(f.out, HasSubstr("WebView2Loader.dll"));
}
}  // namespace
}  // namespace vesk::testwin
