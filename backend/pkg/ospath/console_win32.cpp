#include <windows.h>

#include <cstdio>

#include "backend/pkg/ospath/console.h"

namespace vesk::ospath {
namespace {

// A file or pipe the starter gave us; a windowed program otherwise has nothing.
bool Redirected(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h && h != INVALID_HANDLE_VALUE && GetFileType(h) != FILE_TYPE_UNKNOWN;
}

}  // namespace

void UseParentConsole() {
  const bool in = Redirected(STD_INPUT_HANDLE), out = Redirected(STD_OUTPUT_HANDLE),
             err = Redirected(STD_ERROR_HANDLE);
  if ((in && out && err) || !AttachConsole(ATTACH_PARENT_PROCESS)) return;
  // Results are UTF-8 text; the console shows them as such.
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  if (!out) std::freopen("CONOUT$", "w", stdout);
  if (!err) std::freopen("CONOUT$", "w", stderr);
  if (!in) std::freopen("CONIN$", "r", stdin);
}

}  // namespace vesk::ospath
