#pragma once
// The system clipboard's text, and the capture of the focused application's
// selection through Ctrl+C.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/utils/soft/soft.h"

namespace vesk::pasteboard {

// The OS clipboard: text, and PNG images put on it.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; empty when there is none or anything fails. Bounded in time
  // even when the owner does not answer.
  virtual std::string GetText() = 0;
  // The same, but nothing when the owner did not answer in time.
  virtual std::optional<std::string> ReadText() { return GetText(); }
  // Replaces the content with text. No error when the clipboard cannot be opened.
  virtual Error SetContent(const std::string& text) = 0;
  // Replaces the content with a PNG image.
  virtual Error SetImage(const std::string& /*png*/) {
    return Error("this clipboard holds text only");
  }
  // The selection as the desktop itself hands it to any program (Wayland's PRIMARY
  // through data-control), so no copy key is pressed; nothing where it does not,
  // or when its owner did not answer in time.
  virtual std::optional<std::string> Selection() { return std::nullopt; }

  // The PRIMARY selection where the desktop keeps it apart from the clipboard and
  // reports its changes (X11): its text, and whether its owner changed since the
  // last call. Nothing where there is no such selection.
  struct Primary {
    std::string text;
    bool fresh = false;
  };
  virtual std::optional<Primary> TakePrimary() { return std::nullopt; }

  // Every format the clipboard holds, to be put back after a copy key was pressed
  // (not only its text). Nothing where the platform cannot, or the owner did not
  // answer; Restore then is not called.
  struct Format {
    std::string target, type;  // the format's name, and its data's type
    int bits = 8;              // size of one item of data
    std::string data;
  };
  using Saved = std::vector<Format>;

  // Calls copiedTwice (on a thread of the clipboard's) whenever another program
  // took the clipboard twice within kCopyTwice: the user pressed the copy key
  // twice. Where the platform cannot tell, never.
  virtual void OnCopiedTwice(std::function<void()> /*copiedTwice*/) {}
  virtual std::optional<Saved> Save() { return std::nullopt; }
  virtual Error Restore(const Saved& /*saved*/) { return Error("not supported"); }
};

inline constexpr std::chrono::milliseconds kCopyTwice{400};

// The clipboard of this platform, safe from any thread; made once per process.
std::unique_ptr<Clipboard> NewNative();
// The process's clipboard, or a test's native::Replacement<Clipboard>; the functions
// below use it.
Clipboard& Native();

std::string GetText();
Error SetContent(const std::string& text);
Error SetImage(const std::string& png);

// Copies the focused application's selection and returns it, or the empty text when
// nothing new was copied; the earlier clipboard text is put back. Where the desktop
// hands out the selection itself (Clipboard::Selection), or PRIMARY changed since
// the last capture (Clipboard::TakePrimary), that text is returned and the
// clipboard is left alone. A terminal never gets Ctrl+C: its PRIMARY is read, or
// its own copy key is pressed. Overlapping calls run one after the other. A
// clipboard owner that does not answer ends the capture at once, and a capture
// takes about one second at most.
std::string CopyUntilValue();

// A key press: the key and its modifiers, as keyboard::Press takes them; an empty
// key presses nothing.
struct CopyKey {
  std::string key;
  std::vector<std::string> modifiers;
  bool operator==(const CopyKey&) const = default;
};

// How a selection in an application of this kind is copied when PRIMARY does not
// give it: Ctrl+C, a terminal's own copy key, or nothing where a terminal's
// PRIMARY is the only safe way (hasPrimary).
CopyKey CopyKeyFor(soft::Terminal kind, bool hasPrimary);

// The capture itself over explicit parts (the process-wide CopyUntilValue uses the
// current clipboard, keyboard::Press and real sleeps).
class Copier {
 public:
  using Sleep = std::function<void(std::chrono::nanoseconds)>;
  Copier(Clipboard& clipboard, std::function<void()> pressCopy, Sleep sleep);

  std::string CopyUntilValue();
  std::string LastCopied() const;

 private:
  Clipboard& clipboard_;
  std::function<void()> pressCopy_;
  Sleep sleep_;
  mutable std::mutex mu_;  // held for a whole capture
  std::string last_;
};

// Text as the clipboard hands it out: cut at the first NUL, at most 1,048,576
// UTF-16 units, invalid UTF-8 replaced by U+FFFD.
std::string Normalise(const std::string& text);

// UTF-16 as the Windows clipboard holds it: units up to the first NUL, at most
// 1,048,576 and never more than count; an unpaired surrogate becomes U+FFFD.
std::string FromUtf16(const char16_t* units, std::size_t count);
// The text as UTF-16 with a terminating NUL unit; nothing when the text holds a NUL.
// Invalid UTF-8 becomes U+FFFD.
std::optional<std::u16string> ToUtf16(const std::string& text);

}  // namespace vesk::pasteboard
