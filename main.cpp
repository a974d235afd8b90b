#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "backend/app.h"
#include "backend/common/cmdline.h"
#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/instance/instance.h"
#include "backend/pkg/ospath/console.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/services/automation/command.h"
#include "backend/services/ocr_command/ocr_command.h"
#include "backend/services/trans_task/trans_task.h"
#include "backend/services/translate_command/translate_command.h"
#include "backend/shell/marks.h"
#include "backend/shell/window.h"

namespace {

// Standard input for --show -, read no further than a command may carry.
std::string ReadCommandText(std::FILE* in) {
  std::string text;
  char buf[4096];
  while (text.size() <= vesk::automation::kMaxText) {
    std::size_t n = std::fread(buf, 1, sizeof buf, in);
    if (n == 0) break;
    text.append(buf, n);
  }
  // The line end a shell pipe adds is not part of the text.
  if (text.ends_with("\n")) text.pop_back();
  if (text.ends_with("\r")) text.pop_back();
  return vesk::automation::CleanText(text);
}

}  // namespace

int main(int argc, char** argv) {
  vesk::marks::Mark("main");
#if defined(__GLIBC__)
  // Each thread that allocates would otherwise get an arena of its own; the
  // workers, watcher and hotkey threads mostly wait, and their arenas' touched
  // pages outweigh what the contention costs.
  mallopt(M_ARENA_MAX, 2);
#endif
  auto opts = vesk::ParseCommandLine(argc, argv);
  if (opts.exit || opts.translate || opts.ocr) vesk::ospath::UseParentConsole();
  if (opts.exit) {
    std::fputs(opts.output.c_str(), opts.exitCode == 0 ? stdout : stderr);
    return opts.exitCode;
  }
  vesk::state::SetRunMode(opts.env);
  // The default document lies beside the program file, which a bare name (started
  // through PATH or a menu entry) does not locate.
  vesk::initial::SetProgramPath(vesk::ospath::ExecutablePath(argc > 0 ? argv[0] : ""));
  // The command-line modes run beside a running program: no window, no instance claim.
  if (opts.ocr) {
    const int status = vesk::services::RunOcrCommand(*opts.ocr, opts.from, stdout, stderr);
    std::fflush(nullptr);
    std::_Exit(status);
  }
  if (opts.translate) {
    const int status = vesk::services::RunTranslateCommand(
        {*opts.translate, opts.engines, opts.from, opts.to}, stdin, stdout, stderr);
    std::fflush(nullptr);
    std::_Exit(status);
  }

  // A command for the running program (--show, --selection, a link ...).
  std::optional<vesk::automation::Command> command;
  if (opts.command) {
    auto parsed = vesk::automation::FromCommandLine(*opts.command, opts.commandArg);
    if (!parsed) {
      std::fprintf(stderr, "%s\n", parsed.err.message().c_str());
      return 2;
    }
    command = parsed.value;
    if (command->name == "show" && command->text == "-") command->text = ReadCommandText(stdin);
  }

  // A later start hands its command (a plain one: show the window) to the running
  // program and ends; the claim lives until the process does. Only the window is
  // one per session: command-line modes (--translate) run beside it and must
  // return before this point.
  // Background tasks keep using the App until the process ends, so it is never destroyed.
  auto* app = new vesk::App();
  app->SetStartedAtLogin(opts.hidden);
  auto single = vesk::instance::Acquire(
      vesk::state::IsDev() ? "vesk-translator-dev" : "vesk-translator",
      command ? vesk::automation::Encode(*command) : vesk::instance::kShowMessage,
      [app](const std::string& message) -> vesk::instance::Reply {
        auto got = vesk::automation::Decode(message);
        if (!got) return {"error: " + got.err.message(), {}};
        return {"ok", [app, c = got.value] { app->RunCommand(c); }};
      });
  if (single.handedOver) {
    if (single.answer != "ok") {
      std::fprintf(stderr, "the running program refused the command: %s\n",
                   single.answer.c_str());
      return 1;
    }
    std::puts(command ? "handed to the running program" : "already running: its window is shown");
    return 0;
  }
  if (command && command->name == "quit") {
    std::puts("not running: nothing to quit");
    return 0;
  }
  if (single.err)
    std::fprintf(stderr, "running without the one-instance check: %s\n",
                 single.err.message().c_str());

  vesk::shell::WindowOptions window;
  window.title = "Vesk翻译 - 快、准、稳";
  window.width = 300;
  window.height = 620;
  window.startup = [app](vesk::Shell* ctx) { app->Startup(ctx); };
  window.beforeClose = [app](vesk::Shell* ctx) { return app->BeforeClose(ctx); };
  window.beforeExit = [app](vesk::Shell* ctx) { app->SaveWindowState(ctx); };
  window.trayListen = [app](vesk::Shell*, bool on) { app->TrayListen(on); };
  window.releaseViewAfter = [] {
    auto doc = vesk::config::Snapshot();
    return doc->common ? doc->common->releaseViewAfter : -1;
  };
  window.currentRound = [] { return vesk::services::LatestRound(); };
  window.methods = app->Methods();
  // With nobody to hand it to, this start carries its command out once it is up
  // (the window shows anyway).
  if (command && (command->name != "show" || command->text))
    std::thread([app, c = *command] { app->RunCommand(c); }).detach();

  int status = 0;
  if (vesk::Error err = vesk::shell::Run(std::move(window))) {
    std::fprintf(stderr, "Error: %s\n", err.message().c_str());
    status = 1;
  }
  // Workers and page calls may still run; ending here skips static destructors
  // they could trip over.
  std::fflush(nullptr);
  std::_Exit(status);
}
