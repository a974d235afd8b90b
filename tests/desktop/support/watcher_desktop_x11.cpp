#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/support/watcher_desktop.h"

extern char** environ;

namespace vesk::watcher::testing {
namespace {

bool g_available = false;

pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  for (const auto& kv : extraEnv) {
    const std::string key = kv.substr(0, kv.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.starts_with(key); });
    env.push_back(kv);
  }
  std::vector<char*> args, envp;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

// A child that the kernel ends when this process ends. The display has to outlive
// every process-wide X connection of the product, which are closed only at exit.
pid_t SpawnTiedToUs(const std::vector<std::string>& argv, int keepFd = -1,
                    const std::string& errorLog = "") {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid < 0 ? 0 : pid;
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (getppid() != parent) _exit(1);
  const int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  const int err =
      errorLog.empty() ? null : open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  dup2(err < 0 ? null : err, 2);
  for (int fd = 3; fd < 256; ++fd)
    if (fd != keepFd) close(fd);
  execvp(args[0], args.data());
  _exit(127);
}

void Stop(pid_t& pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  pid = 0;
}

}  // namespace

void PrivateDesktop::SetUp() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return;
  g_available = true;
  int fds[2];
  if (pipe(fds) != 0) return;
  // Xvfb writes the number of the free display it took to the descriptor.
  xvfb_ = SpawnTiedToUs({"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0",
                         "1280x1024x24", "-nolisten", "tcp"},
                        fds[1]);
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!xvfb_ || number.empty()) {
    // No Xvfb: the given display has to do.
    Stop(xvfb_);
    return;
  }
  setenv("DISPLAY", (":" + number).c_str(), 1);
  // On a loaded machine openbox has been seen not to come up at all; a second start
  // has then done it, and its own words tell why if neither does.
  const std::string log = "/tmp/vesk-openbox-" + std::to_string(getpid()) + ".log";
  const auto wmUp = [] {
    return !Sh("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -o 'window id'").empty();
  };
  for (int attempt = 0; attempt < 3 && !wmUp(); ++attempt) {
    Stop(wm_);
    wm_ = SpawnTiedToUs({"openbox"}, -1, log);
    if (WaitUntil(wmUp, std::chrono::seconds(20))) break;
    std::fprintf(stderr, "openbox did not take the display (attempt %d): %s\n", attempt + 1,
                 Sh("tail -c 2000 " + log).c_str());
  }
  unlink(log.c_str());
}

// Xvfb and openbox end with this process (see SpawnTiedToUs).
void PrivateDesktop::TearDown() {}

bool PrivateDesktop::Available() { return g_available; }

std::string Sh(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[512];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

TextWindow::TextWindow(const std::string& text, const std::vector<std::string>& env) {
  char name[] = "/tmp/vesk-watcher-textXXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return;
  close(fd);
  file_ = name;
  std::ofstream(file_) << text;
  pid_ = Spawn({"zenity", "--text-info", "--editable", "--filename=" + file_, "--width=500",
                "--height=300", "--title=watcher text"},
               env);
  if (!pid_) return;
  // Retried rather than --sync: xdotool dies of a BadWindow when a window goes away
  // during its walk (the frames of an earlier window closing, for one).
  std::string id;
  WaitUntil(
      [&] {
        id = Sh("xdotool search --onlyvisible --pid " + std::to_string(pid_) +
                " 2>/dev/null | tail -1");
        return !id.empty();
      },
      std::chrono::seconds(15));
  if (id.empty()) return;
  window_ = std::stoul(id);
  Sh("xdotool windowactivate --sync " + id + " 2>/dev/null");
  std::istringstream geo(Sh("xdotool getwindowgeometry --shell " + id));
  for (std::string line; std::getline(geo, line);) {
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") geometry_.x = value;
    if (key == "Y") geometry_.y = value;
    if (key == "WIDTH") geometry_.width = value;
    if (key == "HEIGHT") geometry_.height = value;
  }
}

TextWindow::~TextWindow() {
  Stop(pid_);
  if (!file_.empty()) unlink(file_.c_str());
}

void MoveMouse(int x, int y) {
  Sh("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
  // The toolkit changes the cursor when it handles the motion.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

std::pair<int, int> FindTextArea(const Geometry& g, const std::function<bool()>& isText) {
  for (int y = g.y + 2; y < g.y + g.height / 2; y += 4) {
    MoveMouse(g.x + g.width / 2, y);
    if (!isText()) continue;
    for (int x = g.x + 1; x < g.x + g.width / 2; x += 2) {
      MoveMouse(x, y + 6);
      if (isText()) return {x, y};
    }
  }
  return {-1, -1};
}

}  // namespace vesk::watcher::testing
