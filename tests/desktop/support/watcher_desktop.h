#pragma once
// Real desktop for the watcher's X11 tests: a private Xvfb display with openbox
// (so that tests running side by side never click into each other's windows),
// xdotool, and a GTK text window (zenity --text-info).
#include <gtest/gtest.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace vesk::watcher::testing {

// Starts Xvfb and openbox when DISPLAY is set, points DISPLAY at them, and stops
// both at the end. Without DISPLAY nothing starts and Available() is false.
class PrivateDesktop : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override;
  static bool Available();

 private:
  pid_t xvfb_ = 0, wm_ = 0;
};

#define VESK_REQUIRE_DESKTOP()                                                                  \
  do {                                                                                          \
    if (!::vesk::watcher::testing::PrivateDesktop::Available()) GTEST_SKIP() << "no X display"; \
  } while (0)

// Runs a shell command; its standard output without the final newline.
std::string Sh(const std::string& command);

// Generous by default: a loaded machine can take seconds to map and focus a window.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds limit = std::chrono::seconds(15));

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// zenity --text-info showing a text, editable, at the front.
class TextWindow {
 public:
  // env: extra "NAME=value" entries for zenity's environment.
  explicit TextWindow(const std::string& text, const std::vector<std::string>& env = {});
  ~TextWindow();
  TextWindow(const TextWindow&) = delete;
  TextWindow& operator=(const TextWindow&) = delete;

  bool ok() const { return window_ != 0; }
  unsigned long window() const { return window_; }
  pid_t pid() const { return pid_; }
  Geometry geometry() const { return geometry_; }

 private:
  pid_t pid_ = 0;
  unsigned long window_ = 0;
  Geometry geometry_;
  std::string file_;
};

// Moves the pointer and lets the window under it set its cursor.
void MoveMouse(int x, int y);

// Scans the window for the top-left point of its text area: the first point, row
// by row, where isText says the cursor is the I-beam. {-1, -1} when there is none.
std::pair<int, int> FindTextArea(const Geometry& g, const std::function<bool()>& isText);

}  // namespace vesk::watcher::testing
