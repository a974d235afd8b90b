#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "backend/app.h"
#include "backend/common/cmdline.h"
#include "backend/common/state.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/instance/instance.h"
#include "backend/pkg/ospath/console.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/services/ocr_command/ocr_command.h"
#include "backend/services/translate_command/translate_command.h"
#include "backend/shell/marks.h"
#include "backend/shell/window.h"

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

  // A later start shows the running program's window and ends; the claim lives
  // until the process does. Only the window is one per session: command-line modes
  // (--translate) run beside it and must return before this point.
  // Background tasks keep using the App until the process ends, so it is never destroyed.
  auto* app = new vesk::App();
  app->SetStartedAtLogin(opts.hidden);
  auto single =
      vesk::instance::Acquire(vesk::state::IsDev() ? "vesk-translator-dev" : "vesk-translator",
                              [app] { app->ShowWindow(); });
  if (single.handedOver) {
    std::puts("already running: its window is shown");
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
  window.methods = app->Methods();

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
