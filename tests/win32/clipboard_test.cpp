// The Win32 clipboard and the capture through Ctrl+C, against the real user32
// and a second program.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "backend/pkg/pasteboard/pasteboard.h"
#include "win32/support/win32_support.h"

namespace {

using vesk::pasteboard::Native;
using vesk::testwin::StartHelper;

// Puts raw units on the clipboard under one format, as another program might.
void PutRaw(UINT format, const std::vector<wchar_t>& units) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(wchar_t));
  ASSERT_NE(mem, nullptr);
  std::memcpy(GlobalLock(mem), units.data(), units.size() * sizeof(wchar_t));
  GlobalUnlock(mem);
  ASSERT_NE(SetClipboardData(format, mem), nullptr);
  CloseClipboard();
}

std::vector<wchar_t> Units(const std::wstring& text, bool terminated = true) {
  std::vector<wchar_t> units(text.begin(), text.end());
  if (terminated) units.push_back(L'\0');
  return units;
}

// What the clipboard holds as unicode text, read directly.
std::wstring RawUnicode() {
  if (!OpenClipboard(nullptr)) return L"<cannot open>";
  std::wstring text = L"<none>";
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    text = static_cast<const wchar_t*>(GlobalLock(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return text;
}

TEST(Win32Clipboard, ChineseTextRoundTripsAsUnicodeText) {
  const std::string text = "翻译这段文字：快、准、稳 🙂 Ünïcode";
  vesk::Error err = Native().SetContent(text);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Native().GetText(), text);
  // Stored as UTF-16 unicode text, for every other program to read.
  EXPECT_EQ(RawUnicode(), L"翻译这段文字：快、准、稳 🙂 Ünïcode");

  ASSERT_FALSE(Native().SetContent(""));
  EXPECT_EQ(Native().GetText(), "");
  EXPECT_EQ(RawUnicode(), L"");
}

TEST(Win32Clipboard, ReadsTheFirstFormatOfferedAsUtf16WithinBounds) {
  struct Case {
    const char* what;
    UINT format;
    std::vector<wchar_t> units;
    std::string want;
  };
  const std::vector<wchar_t> unpaired = {L'a', static_cast<wchar_t>(0xD800), L'b', L'\0'};
  std::vector<Case> cases = {
      {"unicode text cut at its first NUL", CF_UNICODETEXT, Units(std::wstring(L"前\0后", 3)),
       "前"},
      {"an unpaired surrogate", CF_UNICODETEXT, unpaired,
       "a\xEF\xBF\xBD"
       "b"},
      // Display text is not one of the text formats the system converts (and, for
      // unicode text, terminates), yet it is read, as UTF-16 like every format.
      {"display text only", CF_DSPTEXT, Units(L"显示文本"), "显示文本"},
      {"no NUL: up to the block's end", CF_DSPTEXT, Units(L"abcde", false), "abcde"},
  };
  for (const auto& c : cases) {
    PutRaw(c.format, c.units);
    EXPECT_EQ(Native().GetText(), c.want) << c.what;
  }

  // Without a NUL the read stops at 1,048,576 units.
  PutRaw(CF_UNICODETEXT, std::vector<wchar_t>(1048576 + 64, L'x'));
  const std::string longest = Native().GetText();
  EXPECT_EQ(longest.size(), 1048576u);
  EXPECT_EQ(longest.find_first_not_of('x'), std::string::npos);
}

TEST(Win32Clipboard, TextHoldingNulFailsToConvertAndLeavesTheClipboardEmpty) {
  ASSERT_FALSE(Native().SetContent("before"));
  vesk::Error err = Native().SetContent(std::string("a\0b", 3));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "failed to convert given string: invalid argument");
  EXPECT_EQ(Native().GetText(), "");
  EXPECT_FALSE(IsClipboardFormatAvailable(CF_UNICODETEXT));
}

TEST(Win32Clipboard, CopyUntilValueTakesTheSelectionOfAnotherProgramAndPutsTheTextBack) {
  const std::string before = "剪贴板上原来的文字";
  ASSERT_FALSE(vesk::pasteboard::SetContent(before));
  auto helper = StartHelper(L"select", L"\"第二个程序里选中的文字 B\"");
  ASSERT_TRUE(helper) << "the helper program did not come to the front";

  EXPECT_EQ(vesk::pasteboard::CopyUntilValue(), "第二个程序里选中的文字 B");
  EXPECT_EQ(vesk::pasteboard::GetText(), before);

  // A selection equal to the clipboard's text cannot be told from a copy that did
  // nothing.
  ASSERT_FALSE(vesk::pasteboard::SetContent("第二个程序里选中的文字 B"));
  EXPECT_EQ(vesk::pasteboard::CopyUntilValue(), "");
  EXPECT_EQ(vesk::pasteboard::GetText(), "第二个程序里选中的文字 B");
}

// What the clipboard holds under a format, as bytes; "<none>" when it is not there.
std::string RawBytes(UINT format) {
  if (!OpenClipboard(nullptr)) return "<cannot open>";
  std::string bytes = "<none>";
  if (HANDLE h = GetClipboardData(format)) {
    bytes.assign(static_cast<const char*>(GlobalLock(h)), GlobalSize(h));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return bytes;
}

TEST(Win32Clipboard, CopyUntilValuePutsBackEveryFormatAndKeepsItOutOfTheHistory) {
  const UINT html = RegisterClipboardFormatW(L"HTML Format");
  const std::string page = "Version:0.9\r\n<b>原来的</b>";
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  for (auto [format, bytes] : {std::pair<UINT, std::string>{html, page},
                               {CF_UNICODETEXT, std::string("\x1f\x53\x65\x67\0\0", 6)}}) {
    HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(mem), bytes.data(), bytes.size());
    GlobalUnlock(mem);
    ASSERT_NE(SetClipboardData(format, mem), nullptr);
  }
  CloseClipboard();
  auto helper = StartHelper(L"select", L"\"选中的文字 C\"");
  ASSERT_TRUE(helper) << "the helper program did not come to the front";

  EXPECT_EQ(vesk::pasteboard::CopyUntilValue(), "选中的文字 C");
  EXPECT_EQ(RawBytes(html).substr(0, page.size()), page);
  EXPECT_EQ(RawUnicode(), L"\x531f\x6765");
  EXPECT_NE(RawBytes(RegisterClipboardFormatW(L"ExcludeClipboardContentFromMonitorProcessing")),
            "<none>");
}

TEST(Win32Clipboard, CopyUntilValueIsEmptyWhenTheFrontProgramCopiesNothing) {
  const std::string before = "没有选中任何文字";
  ASSERT_FALSE(vesk::pasteboard::SetContent(before));
  HWND window = vesk::testwin::FrontWindow(vesk::testwin::kArrow);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(vesk::pasteboard::CopyUntilValue(), "");
  EXPECT_EQ(vesk::pasteboard::GetText(), before);
  DestroyWindow(window);
}

TEST(Win32Clipboard, AnOwnerThatNeverRendersCostsAReadOnlyItsDeadline) {
  auto helper = StartHelper(L"freeze");
  ASSERT_TRUE(helper);
  ASSERT_TRUE(IsClipboardFormatAvailable(CF_UNICODETEXT));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Native().GetText(), "");
  // Not a speed figure: the owner sleeps for a minute, the read must not follow it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  helper.reset();

  // Once the owner is gone the clipboard is usable again.
  ASSERT_TRUE(vesk::testwin::PumpUntil(
      [] { return !Native().SetContent("之后") && Native().GetText() == "之后"; }, 15000));
}

}  // namespace
