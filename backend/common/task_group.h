#pragma once
// Short background tasks owned by the part that starts them: each runs on a
// std::jthread of its own, finished ones are let go on the next Run, and the
// destructor asks the running ones to stop and waits for them.
#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace vesk {

class TaskGroup {
 public:
  TaskGroup() = default;
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;
  ~TaskGroup() { Stop(); }

  // Starts work on a thread of its own; work may watch the token to end early.
  void Run(std::function<void(std::stop_token)> work) {
    std::lock_guard lock(mu_);
    if (stopped_) return;
    Reap();
    auto task = std::make_shared<Task>();
    task->thread = std::jthread([task, work = std::move(work)](std::stop_token stop) {
      work(stop);
      task->done = true;
    });
    tasks_.push_back(std::move(task));
  }

  void Run(std::function<void()> work) {
    Run([work = std::move(work)](std::stop_token) { work(); });
  }

  // Asks every running task to stop and waits for them; later Runs are ignored.
  void Stop() {
    std::list<std::shared_ptr<Task>> tasks;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      tasks.swap(tasks_);
    }
    for (auto& t : tasks) {
      t->thread.request_stop();
      if (t->thread.joinable() && t->thread.get_id() != std::this_thread::get_id())
        t->thread.join();
    }
  }

 private:
  struct Task {
    std::jthread thread;
    std::atomic<bool> done{false};
  };

  // mu_ held. A finished task's thread has left work; joining it does not wait.
  void Reap() {
    for (auto it = tasks_.begin(); it != tasks_.end();) {
      if ((*it)->done) {
        (*it)->thread.join();
        it = tasks_.erase(it);
      } else {
        ++it;
      }
    }
  }

  std::mutex mu_;
  bool stopped_ = false;
  std::list<std::shared_ptr<Task>> tasks_;
};

}  // namespace vesk
