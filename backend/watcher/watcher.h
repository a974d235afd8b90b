#pragma once
// Translation by selection in the running program: the mouse poller and the
// watcher loop, each on a thread this object owns; where the desktop reports new
// selections itself (Wayland), one thread that follows them instead.
#include <functional>
#include <string>
#include <thread>

#include "backend/common/shell.h"
#include "backend/common/task_group.h"
#include "backend/utils/mouse/mouse.h"

namespace vesk::watcher {

class Watching {
 public:
  // Queues a captured text for translation by engine ("all": the active engines);
  // app: the application it was captured from.
  using Translate = std::function<void(const std::string& engine, const std::string& text,
                                       const std::string& app)>;

  // Starts polling and watching at once.
  Watching(Shell& shell, Translate translate);
  ~Watching() { Stop(); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;

  // Ends the poller, lets the loop handle what was queued, and waits for both.
  void Stop();

 private:
  mouse::Queue queue_{mouse::kQueueCapacity};
  TaskGroup copies_;  // translations of a copy key pressed twice
  std::jthread poller_;
  std::jthread loop_;
};

}  // namespace vesk::watcher
