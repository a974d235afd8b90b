// The Windows window's side of the page, for running the page in another browser:
// the real back end (App) and window core behind a window whose web view is the
// test's. It answers what the WebView2 window answers, the same way: page files
// with their headers, the navigation policy, messages in as texts with their
// source, answers and events out as the JSON the window posts.
//
// One JSON object a line in on standard input, out on file descriptor 3:
//   in  {"op":"message","source":uri,"text":text-or-null}   chrome.webview.postMessage
//   in  {"op":"request","id":n,"uri":uri,"document":bool}   a request under any origin
//   in  {"op":"loaded"}  {"op":"close"}
//   out {"op":"deliver","json":text}                        PostWebMessageAsJson
//   out {"op":"response","id":n,"status":s,"headers":[[k,v]],"body":base64,"gzip":bool}
//       (status 0: the navigation was cancelled; gzip: the stored bytes are compressed)
//   out {"op":"navigate","uri":uri}  {"op":"did","what":text}  {"op":"closed"}
// Usage: page_relay PROGRAM, where PROGRAM is the program file whose assets/ it uses.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "backend/app.h"
#include "backend/common/cmdline.h"
#include "backend/common/state.h"
#include "backend/crypto/crypto.h"
#include "backend/initial/config/config.h"
#include "backend/shell/window_core.h"

namespace {

using vesk::Error;
using vesk::shell::Choice;
using vesk::shell::Colour;
using vesk::shell::Rect;
using vesk::shell::WindowCore;

class RelayWindow final : public vesk::shell::NativeWindow {
 public:
  explicit RelayWindow(int out) : out_(out) {}

  std::string Origin() const override { return "https://app.vesk.invalid"; }

  void RunOnUi(const std::function<void()>& fn) override {
    if (std::this_thread::get_id() == ui_) return fn();
    std::promise<void> done;
    auto finished = done.get_future();
    Post([&] {
      fn();
      done.set_value();
    });
    finished.wait();
  }

  void Post(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    jobs_.push_back(std::move(fn));
    wake_.notify_one();
  }

  void Show() override { Did("show"); }
  void Raise() override { Did("raise"); }
  void Hide() override { Did("hide"); }
  void Iconify() override { Did("iconify"); }
  std::optional<Rect> Geometry() override { return rect_; }
  void Resize(int width, int height) override {
    rect_.width = width;
    rect_.height = height;
    Did("resize " + std::to_string(width) + "x" + std::to_string(height));
  }
  void Move(int x, int y) override {
    rect_.x = x;
    rect_.y = y;
  }
  void Center() override {
    rect_.x = (kScreen.width - rect_.width) / 2;
    rect_.y = (kScreen.height - rect_.height) / 2;
  }
  int ToScreen(int size) override { return size; }
  std::vector<Rect> WorkAreas() override { return {kScreen}; }
  Error SetKeepAbove(bool on) override {
    Did(on ? "above" : "not above");
    return Error();
  }
  void SetBackground(Colour) override {}
  // The test's browser holds the one view; a release is only recorded.
  void CreateView() override { Did("create-view"); }
  void DestroyView() override { Did("destroy-view"); }
  void Deliver(const std::string& json) override { Send({{"op", "deliver"}, {"json", json}}); }
  void Navigate(const std::string& uri) override { Send({{"op", "navigate"}, {"uri", uri}}); }
  Error OpenExternal(const std::string& url) override {
    Did("open " + url);
    return Error();
  }
  Error OpenFolder(const std::string& path) override {
    Did("folder " + path);
    return Error();
  }
  // No one to answer: a question is No, a chooser cancelled, as a user who declines.
  bool Ask(const std::string& title, const std::string& message) override {
    Did("ask " + title + ": " + message);
    return false;
  }
  std::string Choose(Choice, const std::string& title, const std::string&,
                     const std::string&) override {
    Did("choose " + title);
    return "";
  }
  bool Notify(const std::string&, const std::string&) override { return false; }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_ = true;
    wake_.notify_one();
  }

  // The window's thread: runs posted jobs until Close.
  void Loop() {
    ui_ = std::this_thread::get_id();
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
        if (jobs_.empty()) break;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
    }
    Send({{"op", "closed"}});
  }

  void Did(const std::string& what) { Send({{"op", "did"}, {"what", what}}); }

  void Send(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    std::lock_guard lock(outMu_);
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t n = write(out_, text.data() + at, text.size() - at);
      if (n <= 0) return;
      at += static_cast<std::size_t>(n);
    }
  }

 private:
  static constexpr Rect kScreen{0, 0, 1280, 1024};
  const int out_;
  std::thread::id ui_;
  Rect rect_{0, 0, 300, 620};
  std::mutex mu_, outMu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
};

// Win32Window::Serve and OnNavigationStarting, over the pipe.
void Request(RelayWindow& window, WindowCore& core, const nlohmann::json& in) {
  const std::string uri = in.value("uri", "");
  nlohmann::json out = {{"op", "response"}, {"id", in["id"]}, {"status", 0}};
  if (in.value("document", false)) {
    if (!core.AllowNavigation(uri, false)) return window.Send(out);
    core.OnLoadStarted();
  }
  if (!core.IsPage(uri)) return window.Send(out);
  if (const auto* file = core.PageFile(uri)) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : WindowCore::PageHeaders(*file))
      headers.push_back({name, value});
    out.update({{"status", 200},
                {"headers", headers},
                {"body", vesk::crypto::Base64Encode(file->data)},
                {"gzip", file->gzip}});
  } else {
    out.update({{"status", 404},
                {"headers", {{"Content-Type", "text/plain; charset=utf-8"}}},
                {"body", ""},
                {"gzip", false}});
  }
  window.Send(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_relay PROGRAM\n", stderr);
    return 2;
  }
  vesk::state::SetRunMode(vesk::ParseCommandLine(1, argv).env);
  vesk::initial::SetProgramPath(argv[1]);

  auto* app = new vesk::App();  // background tasks use it until the process ends
  vesk::shell::WindowOptions options;
  options.title = "Vesk翻译 - 快、准、稳";
  options.width = 300;
  options.height = 620;
  options.startup = [app](vesk::Shell* ctx) { app->Startup(ctx); };
  options.beforeClose = [app](vesk::Shell* ctx) { return app->BeforeClose(ctx); };
  options.beforeExit = [app](vesk::Shell* ctx) { app->SaveWindowState(ctx); };
  options.methods = app->Methods();

  RelayWindow window(3);
  WindowCore core(window, std::move(options));
  window.Post([&] {
    core.Start();
    core.LoadPage();
  });
  std::thread([&] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto in = nlohmann::json::parse(line, nullptr, false);
      if (!in.is_object()) continue;
      window.Post([&window, &core, in] {
        const std::string op = in.value("op", "");
        if (op == "message") {
          const auto& text = in["text"];
          core.OnPageMessage(in.value("source", ""),
                             text.is_string() ? std::optional<std::string_view>(
                                                    text.get_ref<const std::string&>())
                                              : std::nullopt);
        } else if (op == "request") {
          Request(window, core, in);
        } else if (op == "loaded") {
          core.ShowFirstTime();
        } else if (op == "close") {
          if (core.OnCloseRequested()) window.Close();
        }
      });
    }
    // The test went away: end as the window would on its close.
    window.Post([&] { core.CloseForExit("end of input"); });
  }).detach();
  window.Loop();
  std::fflush(nullptr);
  std::_Exit(0);
}
