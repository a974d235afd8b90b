#pragma once
// What the window core (window_core.h) asks of one platform's window and web view.
// A platform file implements these primitives and turns its toolkit's events into
// calls of the core; the behaviour itself lives in the core, once.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/shell/placement.h"

namespace vesk::shell {

struct Colour {
  unsigned char r = 0, g = 0, b = 0;
};

enum class Choice { kFolder, kOpenFile, kSaveFile };

class NativeWindow {
 public:
  virtual ~NativeWindow() = default;

  // The page's origin, "scheme://host" without a trailing slash.
  virtual std::string Origin() const = 0;

  // Runs fn on the window's thread and waits for it; at once when called there.
  virtual void RunOnUi(const std::function<void()>& fn) = 0;
  // Queues fn for the window's thread and returns (any thread).
  virtual void Post(std::function<void()> fn) = 0;

  // The rest runs on the window's thread, while the window exists.

  // The first show: on screen, in front, the view with the keyboard focus.
  virtual void Show() = 0;
  // Back from the task bar or the tray: restored, shown, in front, focused.
  virtual void Raise() = 0;
  virtual void Hide() = 0;
  virtual void Iconify() = 0;

  // The outer rectangle: size at 96 dots per inch (what the page and the document
  // use), position in screen pixels. None while it says nothing true (minimised).
  virtual std::optional<Rect> Geometry() = 0;
  virtual void Resize(int width, int height) = 0;  // at 96 dots per inch
  virtual void Move(int x, int y) = 0;             // screen pixels
  // Centred on the work area of the screen it is on.
  virtual void Center() = 0;
  // A size at 96 dots per inch in the window's screen pixels.
  virtual int ToScreen(int size) = 0;
  // Each screen's area without panels, in screen pixels.
  virtual std::vector<Rect> WorkAreas() = 0;
  // An error with the reason where the desktop does not let a window stay above.
  virtual Error SetKeepAbove(bool on) = 0;
  // What shows where the page has not painted.
  virtual void SetBackground(Colour colour) = 0;

  // Makes the view anew after DestroyView (on the window, behind what shows), without
  // loading anything.
  virtual void CreateView() = 0;
  // Destroys the view with the processes behind it; the window stays. Nothing the
  // view was doing reports back afterwards.
  virtual void DestroyView() = 0;

  // Hands the page one message (PageMessage::Json()); dropped while there is no view.
  virtual void Deliver(const std::string& json) = 0;
  virtual void Navigate(const std::string& uri) = 0;
  // The desktop's handler for a web address, or its file manager for a folder.
  virtual Error OpenExternal(const std::string& url) = 0;
  virtual Error OpenFolder(const std::string& path) = 0;

  // Modal Yes/No box on the window, Yes the default; true for Yes.
  virtual bool Ask(const std::string& title, const std::string& message) = 0;
  // Folder or file chooser; "" when cancelled.
  virtual std::string Choose(Choice kind, const std::string& title, const std::string& start,
                             const std::string& name) = 0;
  // A desktop notification of the window's own; false when it has none.
  virtual bool Notify(const std::string& title, const std::string& body) = 0;

  // Destroys the window and ends its thread's loop.
  virtual void Close() = 0;
};

}  // namespace vesk::shell
