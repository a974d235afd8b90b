/*
 * Connects the watcher to the running program and manages its threads. The constructor installs
 * the handler for text copied twice, fills Deps with the real services, and then starts either one
 * thread that follows reported selections or a poller and a loop joined by queue_. Stop removes
 * the handler, ends the copy tasks and shuts down whichever threads were started.
 */
#include "backend/watcher/watcher.h"

#include <condition_variable>
#include <mutex>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/pkg/pasteboard/pasteboard.h"
#include "backend/watcher/area.h"
#include "backend/watcher/loop.h"
#include "backend/watcher/selection.h"

namespace vesk::watcher {

Watching::Watching(Shell& shell, Translate translate) {
  // The clipboard follows PRIMARY from its making on: a capture then knows whether
  // the selection is new.
  pasteboard::Native().OnCopiedTwice([this, &shell, translate] {
    const auto doc = config::Snapshot();
    if (!doc->common || !doc->common->doubleCopy) return;
    copies_.Run([&shell, translate] {
      const soft::AppName app = soft::Native().Describe(0);
      // Text copied inside this program is left alone, and the test comes before the clipboard is
      // read.
      if (IsOwnApp(app)) return;
      const std::string text = pasteboard::GetText();
      if (text.empty()) return;
      translate("all", text, app.Label());
      shell.ShowWindow();
    });
  });
  Deps deps;
  deps.settings = [] { return config::Snapshot(); };
  deps.listenSwitch = [] { return state::ListenSwitch(); };
  deps.foreground = [] {
    soft::AppName app = soft::Native().Describe(0);
    // Each foreground query by the watcher also feeds the list of recently seen applications.
    NoteSeen(app);
    return app;
  };
  deps.cursorInfo = [] { return cursor::GetCursorInfo(); };
  deps.isIBeam = [](std::uint64_t handle) { return cursor::Native().IsIBeam(handle); };
  deps.copy = [] { return pasteboard::CopyUntilValue(); };
  // The move is allowed only because the handler above has already captured its own copy of
  // translate.
  deps.translate = [translate = std::move(translate)](const std::string& engine,
                                                      const std::string& text) {
    // The selection was just copied from the foreground application.
    translate(engine, text, soft::Native().Describe(0).Label());
  };
  deps.showWindow = [&shell] { shell.ShowWindow(); };
  deps.emit = [&shell](const std::string& name, const nlohmann::json& args) {
    shell.Emit(name, args);
  };
  if (auto source = NewSelectionSource()) {
    // The thread's function owns both deps and source, so neither depends on the constructor's
    // locals once it returns.
    loop_ = std::jthread([deps = std::move(deps), source = std::move(source)](
                             std::stop_token stop) mutable {
      Watcher watcher(std::move(deps));
      // A stop ends the settling at once.
      const Sleep sleep = [&stop](std::chrono::milliseconds d) {
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        // The predicate is constantly false, so a stray wake-up cannot shorten the pause; only the
        // timeout or a stop ends it.
        cv.wait_for(lock, stop, d, [] { return false; });
      };
      FollowSelection(*source, stop, [&](std::uint64_t seen) {
        watcher.HandleSelection([&] { return SettledRead(*source, seen, sleep); });
      });
    });
    // Leaves poller_ without a thread, which is how Stop recognises this mode.
    return;
  }
  loop_ = std::jthread([this, deps = std::move(deps)]() mutable {
    Watcher watcher(std::move(deps));
    watcher.Run(queue_);
  });
  // The button is asked of the display only while something would act on it:
  // selection translation on, or the automatic pause by application.
  poller_ = std::jthread([this](std::stop_token stop) {
    mouse::Poll(queue_, stop, [] {
      if (!state::ListenSwitch()) return false;
      const auto doc = config::Snapshot();
      // The automatic pause counts as well: with listening off, events must still arrive for the
      // watcher to notice a return to an allowed application.
      return (doc->windowProperty && doc->windowProperty->listenState) ||
             (doc->common && doc->common->autoOpenClose);
    });
  });
}

void Watching::Stop() {
  // Removed first, because the handler captures this object and adds work to copies_, which is
  // stopped next.
  pasteboard::Native().OnCopiedTwice({});
  copies_.Stop();
  // Only the selection thread is running here. It does not read queue_, so a stop request has to
  // end it.
  if (!poller_.joinable() && loop_.joinable()) {
    loop_.request_stop();
    loop_.join();
    return;
  }
  // The poller is joined before the queue closes, so nothing is still producing events by then.
  // Closing lets the loop finish what is queued and return. The joinable tests matter because the
  // destructor calls Stop again after an explicit call.
  if (poller_.joinable()) {
    poller_.request_stop();
    poller_.join();
  }
  queue_.Close();
  if (loop_.joinable()) loop_.join();
}

}  // namespace vesk::watcher
