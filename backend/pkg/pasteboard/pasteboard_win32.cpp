// The Win32 clipboard, opened without an owner window for a few steps at a time.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "backend/common/log.h"
#include "backend/common/task_group.h"
#include "backend/common/wide_win32.h"
#include "backend/pkg/pasteboard/pasteboard.h"

namespace vesk::pasteboard {
namespace {

// Unicode text, text, OEM text, locale, display text: the first one offered is
// read, as UTF-16 whatever it is.
constexpr UINT kReadFormats[] = {13, 1, 7, 16, 129};
constexpr UINT kUnicodeText = 13;
constexpr SIZE_T kMaxUnits = 1048576;
static_assert(kUnicodeText == CF_UNICODETEXT);

// An owner that renders on demand and does not answer within this time counts
// as having no text; a slow but working owner (a large spreadsheet range) gets
// the time it needs.
constexpr auto kReadDeadline = std::chrono::seconds(2);
// Another program may hold the clipboard open for a moment; putting the user's
// text back is worth a short wait.
constexpr int kOpenTries = 10;
constexpr auto kOpenRetry = std::chrono::milliseconds(10);

std::string LastError() { return win32::ErrorText(GetLastError()); }

std::string ReadOpenClipboardText() {
  if (!OpenClipboard(nullptr)) return {};
  UINT format = 0;
  for (UINT f : kReadFormats) {
    if (IsClipboardFormatAvailable(f)) {
      format = f;
      break;
    }
  }
  std::string text;
  if (HANDLE data = format ? GetClipboardData(format) : nullptr) {
    if (const auto* units = static_cast<const wchar_t*>(GlobalLock(data))) {
      // Never past the end of the block, whatever the owner put in it.
      const SIZE_T limit = std::min<SIZE_T>(GlobalSize(data) / sizeof(wchar_t), kMaxUnits);
      SIZE_T n = 0;
      while (n < limit && units[n] != L'\0') ++n;
      text = win32::Utf8(std::wstring_view(units, n));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// Formats held in global memory that another program can take over as they are;
// handles of GDI objects, private formats and the owner's display are not.
bool Portable(UINT format) {
  switch (format) {
    case CF_BITMAP:
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE:
      return false;
    default:
      return !(format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST);
  }
}

// A format by name: a registered one by its own name, a standard one as "#n".
std::string FormatName(UINT format) {
  if (format >= 0xC000) {
    wchar_t name[256] = {};
    const int n = GetClipboardFormatNameW(format, name, 256);
    if (n > 0) return win32::Utf8(std::wstring_view(name, n));
  }
  return "#" + std::to_string(format);
}

UINT FormatId(const std::string& name) {
  if (name.starts_with("#")) return static_cast<UINT>(std::strtoul(name.c_str() + 1, nullptr, 10));
  return RegisterClipboardFormatW(win32::Wide(name).c_str());
}

// A clipboard format of this many bytes, for SetClipboardData; null on failure.
HGLOBAL Global(const void* bytes, SIZE_T size) {
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, std::max<SIZE_T>(size, 1));
  if (!mem) return nullptr;
  void* dst = GlobalLock(mem);
  if (!dst) {
    GlobalFree(mem);
    return nullptr;
  }
  if (size) std::memcpy(dst, bytes, size);
  GlobalUnlock(mem);
  return mem;
}

// Everything the open clipboard holds in portable formats; nothing past the limit.
constexpr SIZE_T kMaxSaved = 16u << 20;
std::optional<Clipboard::Saved> SaveOpenClipboard() {
  Clipboard::Saved saved;
  SIZE_T total = 0;
  for (UINT format = EnumClipboardFormats(0); format; format = EnumClipboardFormats(format)) {
    if (!Portable(format)) continue;
    HANDLE data = GetClipboardData(format);
    if (!data) continue;
    const SIZE_T size = GlobalSize(data);
    const void* bytes = GlobalLock(data);
    if (!bytes) continue;
    total += size;
    if (total <= kMaxSaved)
      saved.push_back({FormatName(format), std::string(), 8,
                       std::string(static_cast<const char*>(bytes), size)});
    GlobalUnlock(data);
    if (total > kMaxSaved) return std::nullopt;
  }
  return saved;
}

// Content that clipboard history and monitors are asked to leave out.
void MarkNotForHistory() {
  const DWORD no = 0;
  for (const wchar_t* name : {L"ExcludeClipboardContentFromMonitorProcessing",
                              L"CanIncludeInClipboardHistory", L"CanUploadToCloudClipboard"}) {
    if (HGLOBAL mem = Global(&no, sizeof no); mem && !SetClipboardData(RegisterClipboardFormatW(name), mem))
      GlobalFree(mem);
  }
}

// The open clipboard's content replaced by bytes in one format.
Error Put(UINT format, const void* data, SIZE_T bytes) {
  if (!EmptyClipboard()) return Error("failed to clear clipboard: " + LastError());
  HGLOBAL mem = Global(data, bytes);
  if (!mem) return Error("failed to alloc global memory: " + LastError());
  if (!SetClipboardData(format, mem)) {
    Error err("failed to set data to clipboard: " + LastError());
    GlobalFree(mem);
    return err;
  }
  // The clipboard owns the memory now.
  return {};
}

Error Fill(const std::string& text) {
  if (text.find('\0') != std::string::npos) {
    EmptyClipboard();  // the old content is not left to be pasted by mistake
    return Error("failed to convert given string: invalid argument");
  }
  const std::wstring wide = win32::Wide(text);
  return Put(kUnicodeText, wide.c_str(), (wide.size() + 1) * sizeof(wchar_t));
}

class Win32Clipboard final : public Clipboard {
 public:
  std::string GetText() override { return ReadText().value_or(std::string()); }

  std::optional<std::string> ReadText() override {
    // GetClipboardData asks an owner that renders on demand and waits for it;
    // the read runs on a thread of its own so that a frozen owner costs the
    // caller the deadline, not its life. A read left behind keeps the clipboard
    // open until the owner answers, and meanwhile reads find it held: empty text.
    struct Read {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::string text;
    };
    auto read = std::make_shared<Read>();
    readers_.Run([read] {
      std::string text = ReadOpenClipboardText();
      std::lock_guard lock(read->mu);
      read->text = std::move(text);
      read->done = true;
      read->cv.notify_all();
    });
    std::unique_lock lock(read->mu);
    if (!read->cv.wait_for(lock, kReadDeadline, [&] { return read->done; })) {
      log::Line("clipboard:", "the owner did not render its text in time");
      return std::nullopt;
    }
    return std::move(read->text);
  }

  std::optional<Saved> Save() override {
    // As a read: a frozen owner costs the deadline.
    struct Read {
      std::mutex mu;
      std::condition_variable cv;
      bool done = false;
      std::optional<Saved> saved;
    };
    auto read = std::make_shared<Read>();
    readers_.Run([read] {
      std::optional<Saved> saved;
      if (Open()) {
        saved = SaveOpenClipboard();
        CloseClipboard();
      }
      std::lock_guard lock(read->mu);
      read->saved = std::move(saved);
      read->done = true;
      read->cv.notify_all();
    });
    std::unique_lock lock(read->mu);
    if (!read->cv.wait_for(lock, kReadDeadline, [&] { return read->done; })) return std::nullopt;
    return std::move(read->saved);
  }

  Error Restore(const Saved& saved) override {
    if (!Open()) return Error("the clipboard is held by another program");
    Error err;
    if (!EmptyClipboard()) err = Error("failed to clear clipboard: " + LastError());
    for (const Format& f : saved) {
      if (err) break;
      const UINT id = FormatId(f.target);
      HGLOBAL mem = id ? Global(f.data.data(), f.data.size()) : nullptr;
      if (mem && !SetClipboardData(id, mem)) GlobalFree(mem);
    }
    // The user's content again, already in any history: no second entry.
    if (!err) MarkNotForHistory();
    CloseClipboard();
    return err;
  }

  Error SetContent(const std::string& text) override {
    if (!Open()) {
      log::Line("clipboard:", "held by another program; nothing written");
      return {};
    }
    Error err = Fill(text);
    CloseClipboard();
    return err;
  }

  // The registered format "PNG", which image editors, office programs and browsers
  // paste.
  Error SetImage(const std::string& png) override {
    static const UINT format = RegisterClipboardFormatW(L"PNG");
    if (format == 0) return Error("failed to register the PNG clipboard format: " + LastError());
    if (!Open()) return Error("截图无法复制：剪贴板被其他程序占用");
    Error err = Put(format, png.data(), png.size());
    CloseClipboard();
    return err;
  }

 private:
  // Another program may hold the clipboard for a moment.
  static bool Open() {
    bool open = false;
    for (int i = 0; i < kOpenTries && !(open = OpenClipboard(nullptr)); ++i)
      std::this_thread::sleep_for(kOpenRetry);
    return open;
  }

  // Reads left behind by a frozen owner stay here; the clipboard lives as long
  // as the process, which ends without waiting for them.
  TaskGroup readers_;
};

}  // namespace

std::unique_ptr<Clipboard> NewNative() { return std::make_unique<Win32Clipboard>(); }

}  // namespace vesk::pasteboard
