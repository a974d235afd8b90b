/*
 * Asks Windows for the running module's path, growing the buffer until it fits.
 */
#include <windows.h>

#include <string>

#include "backend/common/wide_win32.h"
#include "backend/pkg/ospath/ospath.h"

namespace vesk::ospath {

std::string ExecutablePath(const std::string& fallback) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fallback;
    // A length equal to the buffer's means a cut path, so 260 units become 520.
    if (n < buf.size()) return win32::Utf8(std::wstring_view(buf.data(), n));
    if (buf.size() >= 32768) return fallback;
    buf.resize(buf.size() * 2);
  }
}

}  // namespace vesk::ospath
