#pragma once
// The program's Application User Model ID on Windows: the running process and the
// setup program's Start-menu link carry the same one, so a pinned taskbar entry and
// the open window are one button. make-setup.sh reads it from this line.
namespace vesk::shell {

inline constexpr wchar_t kAppUserModelId[] = L"VeskSoftware.VeskTranslator";

}  // namespace vesk::shell
