#pragma once
// What a test asks the WebView2 double to do as the page would (WM_COPYDATA's
// dwData; the data is UTF-8 text).
#include <cstdint>

namespace vesk::testwin {

enum class DoubleCommand : std::uintptr_t {
  kPost = 1,       // the page posts this text with chrome.webview.postMessage
  kNavigate = 2,   // the page navigates its top level to this address
  kNewWindow = 3,  // the page opens this address in a new window
  kFetch = 4,      // the page requests this address (an image, a script)
};

}  // namespace vesk::testwin
