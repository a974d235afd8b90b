// The tray on Windows: Shell_NotifyIconW, added again when Explorer restarts.
#include "backend/pkg/tray/tray_win32.h"

#include <shellapi.h>
#include <windowsx.h>

#include <cwchar>
#include <memory>
#include <utility>

#include "backend/common/wide_win32.h"

namespace vesk::tray {
namespace {

// The shell knows an icon by its window and this id together, so adding, changing and deleting
// must all use the same pair.
constexpr UINT kIconId = 1;

// Zeroes the structure and fills in its size and the icon's identity. Callers add the fields they
// need and name them in uFlags.
NOTIFYICONDATAW Data(HWND owner) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = owner;
  d.uID = kIconId;
  return d;
}

// Copies text into a fixed field; a cut never separates a surrogate pair.
template <std::size_t N>
void CopyCut(wchar_t (&field)[N], const std::string& text) {
  const std::wstring wide = win32::Wide(text);
  // One unit is kept for the terminating NUL: a 64-unit field takes at most 63. If the 63rd would
  // be the first half of a surrogate pair, only 62 are copied.
  std::size_t n = wide.size() < N - 1 ? wide.size() : N - 1;
  if (n < wide.size() && n > 0 && IS_HIGH_SURROGATE(wide[n - 1])) --n;
  wide.copy(field, n);
  field[n] = L'\0';
}

}  // namespace

std::unique_ptr<Tray> NewNative(Menu menu, const Owner& owner) {
  return std::make_unique<NotifyTray>(static_cast<HWND>(owner.window),
                                      static_cast<HICON>(owner.icon), std::move(menu));
}

NotifyTray::NotifyTray(HWND owner, HICON icon, Menu menu)
    : owner_(owner),
      icon_(icon),
      menu_(std::move(menu)),
      taskbarCreated_(RegisterWindowMessageW(L"TaskbarCreated")) {
  shown_ = Add();
}

NotifyTray::~NotifyTray() {
  NOTIFYICONDATAW d = Data(owner_);
  Shell_NotifyIconW(NIM_DELETE, &d);
}

// Used at the start and again for each new taskbar. The version is set after every add, since it
// belongs to the icon just added and decides how HandleMessage must read kCallback.
bool NotifyTray::Add() {
  NOTIFYICONDATAW d = Data(owner_);
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = kCallback;
  d.hIcon = icon_;
  // The count leaves out the last unit, which Data zeroed, so the tip stays terminated even if the
  // text is cut.
  std::wcsncpy(d.szTip, L"Vesk翻译", sizeof d.szTip / sizeof d.szTip[0] - 1);
  if (!Shell_NotifyIconW(NIM_ADD, &d)) return false;
  d.uVersion = NOTIFYICON_VERSION_4;
  Shell_NotifyIconW(NIM_SETVERSION, &d);
  return true;
}

NOTIFYICONDATAW NotifyTray::Balloon(HWND owner, const std::string& title, const std::string& text) {
  NOTIFYICONDATAW d = Data(owner);
  // Only the balloon fields are marked valid, so the icon, tip and callback message stay as Add
  // set them.
  d.uFlags = NIF_INFO;
  d.dwInfoFlags = NIIF_INFO;
  CopyCut(d.szInfoTitle, title);
  CopyCut(d.szInfo, text);
  return d;
}

bool NotifyTray::Notify(const std::string& title, const std::string& text) {
  NOTIFYICONDATAW d = Balloon(owner_, title, text);
  return Shell_NotifyIconW(NIM_MODIFY, &d) != FALSE;
}

void NotifyTray::ShowMenu(POINT at) {
  HMENU m = CreatePopupMenu();
  AppendMenuW(m, MF_STRING, kShow, L"显示窗口");
  // The menu is built anew for each opening, so the check mark shows the current listen_.
  AppendMenuW(m, MF_STRING | (listen_ ? MF_CHECKED : MF_UNCHECKED), kListen, L"划词翻译");
  AppendMenuW(m, MF_STRING, kSettings, L"设置");
  AppendMenuW(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(m, MF_STRING, kQuit, L"退出");
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(owner_);
  // Without TPM_RETURNCMD the choice is sent to owner_ as WM_COMMAND, which HandleMessage turns
  // into the matching callback.
  TrackPopupMenuEx(m, TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x, at.y, owner_, nullptr);
  // The empty message forces a switch back to the owner's queue; without it the menu may vanish at
  // once the next time it is opened.
  PostMessageW(owner_, WM_NULL, 0, 0);
  DestroyMenu(m);
}

bool NotifyTray::HandleMessage(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) {
  // Registration gives 0 on failure, and 0 is also WM_NULL. Without the second test, the message
  // ShowMenu posts would then add the icon again.
  if (msg == taskbarCreated_ && taskbarCreated_ != 0) {
    shown_ = Add();
    *result = 0;
    return true;
  }
  if (msg == kCallback) {
    // Version 4: the event in the low word of lp, the anchor point in wp.
    switch (LOWORD(lp)) {
      case NIN_SELECT:
      case NIN_KEYSELECT:
        if (menu_.show) menu_.show();
        break;
      case WM_CONTEXTMENU:
        // The macros read signed coordinates, which matters on a monitor left of or above the
        // primary one, where they are negative.
        ShowMenu(POINT{GET_X_LPARAM(wp), GET_Y_LPARAM(wp)});
        break;
      default:
        break;
    }
    *result = 0;
    return true;
  }
  // The high word is 0 for a menu choice and 1 for an accelerator, so accelerators are left to the
  // owner.
  if (msg == WM_COMMAND && HIWORD(wp) == 0) {
    switch (LOWORD(wp)) {
      case kShow:
        if (menu_.show) menu_.show();
        break;
      case kListen:
        // Windows does not flip the check mark by itself. The state changes first, so the callback
        // receives the new value.
        listen_ = !listen_;
        if (menu_.listen) menu_.listen(listen_);
        break;
      case kSettings:
        if (menu_.settings) menu_.settings();
        break;
      case kQuit:
        if (menu_.quit) menu_.quit();
        break;
      default:
        // Not one of the tray's commands, so the owner's window procedure goes on to handle it.
        return false;
    }
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace vesk::tray
