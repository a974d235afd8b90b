// Selection watcher figures on the current X display: the idle CPU of the mouse
// poller (with the watcher loop waiting on its queue) and the cost of one sample,
// one cursor snapshot and one foreground-application query.
//   watcher_bench [--seconds N]   (default 10; 60 for the full idle figure)
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>

#include "backend/utils/cursor/cursor.h"
#include "backend/utils/mouse/mouse.h"
#include "backend/utils/soft/soft.h"

extern char** environ;

namespace {

using namespace std::chrono;

double CpuSeconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Microseconds per call, over n calls.
double PerCall(int n, const std::function<void()>& call) {
  const auto start = steady_clock::now();
  for (int i = 0; i < n; ++i) call();
  return duration<double, std::micro>(steady_clock::now() - start).count() / n;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) seconds = std::atoi(argv[++i]);
  if (!std::getenv("DISPLAY")) {
    std::printf("watcher_bench: no X display (run it under scripts/with-x.sh)\n");
    return 1;
  }

  auto keys = vesk::mouse::NewNative();
  std::printf("key-state sample:        %8.1f us\n", PerCall(2000, [&] { keys->LeftButton(); }));
  auto cursors = vesk::cursor::NewNative();
  std::printf("cursor snapshot:         %8.1f us\n",
              PerCall(500, [&] { (void)cursors->GetCursorInfo(); }));
  // A real application in front, so that the query goes all the way to its executable.
  const char* zenity[] = {"zenity", "--info", "--text=watcher bench", nullptr};
  pid_t front = 0;
  posix_spawnp(&front, "zenity", nullptr, nullptr, const_cast<char**>(zenity), environ);
  auto apps = vesk::soft::NewNative();
  vesk::soft::AppName app;
  for (int i = 0; i < 60 && front > 0 && (app = apps->Describe(0)).name.empty(); ++i)
    std::this_thread::sleep_for(milliseconds(250));
  std::printf("foreground application:  %8.1f us (%s, %s)\n",
              PerCall(200, [&] { apps->Describe(0); }), app.name.c_str(), app.displayName.c_str());
  if (front > 0) {
    kill(front, SIGTERM);
    waitpid(front, nullptr, 0);
  }

  vesk::mouse::Queue queue(vesk::mouse::kQueueCapacity);
  std::atomic<bool> stop{false};
  std::atomic<int> events{0};
  std::thread poller([&] {
    vesk::mouse::RunListener(
        queue, *keys, [](milliseconds d) { std::this_thread::sleep_for(d); },
        [&] { return stop.load(); });
  });
  std::thread loop([&] {
    while (queue.Take()) ++events;
  });

  const double cpu0 = CpuSeconds();
  const auto wall0 = steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpu = CpuSeconds() - cpu0;
  const double wall = duration<double>(steady_clock::now() - wall0).count();
  stop = true;
  poller.join();
  queue.Close();
  loop.join();

  std::printf("idle poller over %.1f s:  %.3f ms CPU, %.4f %% of one core, %d events\n", wall,
              cpu * 1000, 100 * cpu / wall, events.load());
  return 0;
}
