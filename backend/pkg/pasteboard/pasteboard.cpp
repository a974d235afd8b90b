#include "backend/pkg/pasteboard/pasteboard.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "backend/common/native.h"
#include "backend/common/utf8.h"
#include "backend/pkg/keyboard/keyboard.h"

namespace vesk::pasteboard {
namespace {

constexpr std::size_t kMaxUnits = 1048576;
constexpr int kReads = 8;
constexpr auto kCaptureBudget = std::chrono::seconds(1);

// One code point from s at i; advances i. Malformed input yields U+FFFD and moves
// past the longest ill-formed prefix (at least one byte).
char32_t NextCodePoint(const std::string& s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char b = byte(i);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return 0xFFFD;
  }
  std::size_t k = i + 1;
  for (int n = 1; n < len; ++n, ++k) {
    if (k >= s.size() || byte(k) < lo || byte(k) > hi) {
      i = k;
      return 0xFFFD;
    }
    cp = (cp << 6) | (byte(k) & 0x3F);
    lo = 0x80, hi = 0xBF;
  }
  i = k;
  return cp;
}

}  // namespace

std::string Normalise(const std::string& text) {
  std::string out;
  out.reserve(std::min(text.size(), kMaxUnits * 3));
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size() && text[i] != '\0';) {
    char32_t cp = NextCodePoint(text, i);
    std::size_t need = cp >= 0x10000 ? 2 : 1;
    if (units + need > kMaxUnits) {
      // A pair cut in half leaves a lone high surrogate, which reads as U+FFFD.
      if (units < kMaxUnits) AppendUtf8(out, 0xFFFD);
      break;
    }
    units += need;
    AppendUtf8(out, cp);
  }
  return out;
}

std::string FromUtf16(const char16_t* units, std::size_t count) {
  std::string out;
  std::size_t n = 0;
  count = std::min(count, kMaxUnits);
  while (n < count && units[n] != 0) ++n;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 &&
        units[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      AppendUtf8(out, 0xFFFD);
    } else {
      AppendUtf8(out, u);
    }
  }
  return out;
}

std::optional<std::u16string> ToUtf16(const std::string& text) {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::u16string out;
  out.reserve(text.size() + 1);
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = NextCodePoint(text, i);
    if (cp >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  out += u'\0';
  return out;
}

Clipboard& Native() { return native::Shared<Clipboard>(NewNative); }

std::string GetText() { return Native().GetText(); }
Error SetContent(const std::string& text) { return Native().SetContent(text); }
Error SetImage(const std::string& png) { return Native().SetImage(png); }

Copier::Copier(Clipboard& clipboard, std::function<void()> pressCopy, Sleep sleep)
    : clipboard_(clipboard), pressCopy_(std::move(pressCopy)), sleep_(std::move(sleep)) {}

std::string Copier::CopyUntilValue() {
  // Both the clipboard and the last copied text are shared: one capture at a time.
  std::lock_guard lock(mu_);
  const auto start = std::chrono::steady_clock::now();
  // An owner that did not answer will not answer the next read either: each read
  // would wait out its deadline again.
  std::optional<std::string> first = clipboard_.ReadText();
  if (!first) return {};
  const std::string old = std::move(*first);
  if (!old.empty() && old != last_) last_ = old;
  // Everything on the clipboard goes back, where the platform can hand it out.
  const std::optional<Clipboard::Saved> saved = clipboard_.Save();
  pressCopy_();
  std::string current = old;
  for (int i = 0; i < kReads; ++i) {
    if (!current.empty() && current != last_) break;
    if (std::chrono::steady_clock::now() - start > kCaptureBudget) break;
    sleep_(i <= 6 ? std::chrono::nanoseconds(std::chrono::milliseconds(50))
                  : std::chrono::nanoseconds(200));
    std::optional<std::string> read = clipboard_.ReadText();
    if (!read) {
      current = old;
      break;
    }
    current = std::move(*read);
  }
  std::string result = current == old ? std::string() : current;
  last_ = result;
  const bool restored = saved && !saved->empty() && !clipboard_.Restore(*saved);
  if (!restored) (void)clipboard_.SetContent(old);
  return result;
}

std::string Copier::LastCopied() const {
  std::lock_guard lock(mu_);
  return last_;
}

CopyKey CopyKeyFor(soft::Terminal kind, bool hasPrimary) {
  switch (kind) {
    case soft::Terminal::kNone:
      return {"c", {"cmd"}};
    case soft::Terminal::kTerminal:
      // Some X terminals (xterm, urxvt) send ^C for Ctrl+Shift+C as well.
      if (hasPrimary) return {};
      return {"c", {"cmd", "shift"}};
    case soft::Terminal::kConsole:
      return hasPrimary ? CopyKey{} : CopyKey{"insert", {"cmd"}};
  }
  return {};
}

std::string CopyUntilValue() {
  if (std::optional<std::string> selected = Native().Selection()) return *selected;
  // The clipboard in use may be swapped by tests, so the copier forwards to it.
  struct Forward final : Clipboard {
    std::string GetText() override { return Native().GetText(); }
    std::optional<std::string> ReadText() override { return Native().ReadText(); }
    Error SetContent(const std::string& text) override { return Native().SetContent(text); }
    std::optional<Saved> Save() override { return Native().Save(); }
    Error Restore(const Saved& saved) override { return Native().Restore(saved); }
  };
  static std::mutex mu;
  static CopyKey key;  // the press of the capture under way, under mu
  static Forward* forward = new Forward;
  static Copier* copier = new Copier(
      *forward, [] { keyboard::Press(key.key, key.modifiers); },
      [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); });
  std::lock_guard lock(mu);
  const soft::Terminal kind = soft::TerminalKind(soft::Native().Describe(0));
  const std::optional<Clipboard::Primary> primary = Native().TakePrimary();
  if (primary && !primary->text.empty() && (primary->fresh || kind != soft::Terminal::kNone))
    return primary->text;
  key = CopyKeyFor(kind, primary.has_value());
  if (key.key.empty()) return {};
  return copier->CopyUntilValue();
}

}  // namespace vesk::pasteboard
