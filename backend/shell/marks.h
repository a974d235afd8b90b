#pragma once
// Start-up marks for the benchmarks: with VESK_BENCH_MARKS set, each step of a
// start prints "mark NAME MS" (steady clock, milliseconds) on standard output.
// Without it nothing is printed and the page gets no extra script.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vesk::marks {

inline bool Enabled() {
  static const bool on = [] {
    const char* v = std::getenv("VESK_BENCH_MARKS");
    return v != nullptr && *v != '\0';
  }();
  return on;
}

inline void Mark(std::string_view name) {
  if (!Enabled()) return;
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const double ms = std::chrono::duration<double, std::milli>(now).count();
  std::fprintf(stdout, "mark %.*s %.3f\n", static_cast<int>(name.size()), name.data(), ms);
  std::fflush(stdout);
}

// The name of the page's message handler that receives the page's marks.
constexpr const char* kHandler = "veskMark";

// A script run at the start of the document: it reports the first contentful
// paint and the moment `ready` (a JavaScript expression) first holds, one frame
// later so the layout it waited for is on screen; likewise "first-answer" for
// `answered` when given.
inline std::string PageScript(std::string_view ready, std::string_view answered = {}) {
  std::string s = R"JS((() => {
  const post = (name) => window.webkit.messageHandlers.veskMark.postMessage(name);
  post('document-start');
  document.addEventListener('DOMContentLoaded', () => post('dom-content-loaded'));
  window.addEventListener('load', () => post('load-event'));
  try {
    const bridge = window.webkit.messageHandlers.vesk;
    const send = bridge.postMessage.bind(bridge);
    let first = true;
    bridge.postMessage = (message) => {
      if (first) post('first-call');
      first = false;
      return send(message);
    };
  } catch (e) {}
  try {
    new PerformanceObserver((list) => {
      for (const e of list.getEntries()) if (e.name === 'first-contentful-paint') post('first-paint');
    }).observe({ type: 'paint', buffered: true });
  } catch (e) {}
  let done = false;
  const check = () => {
    if (done || !()JS";
  s += ready;
  s += R"JS()) return;
    done = true;
    observer.disconnect();
    document.removeEventListener('focusin', check, true);
    requestAnimationFrame(() => setTimeout(() => post('interactive')));
  };
  const observer = new MutationObserver(check);
  observer.observe(document, { childList: true, subtree: true, attributes: true });
  document.addEventListener('focusin', check, true);
)JS";
  if (!answered.empty()) {
    s += R"JS(  const answer = new MutationObserver(() => {
    if (!()JS";
    s += answered;
    s += R"JS()) return;
    answer.disconnect();
    requestAnimationFrame(() => setTimeout(() => post('first-answer')));
  });
  answer.observe(document, { childList: true, subtree: true, characterData: true });
)JS";
  }
  s += "})();";
  return s;
}

}  // namespace vesk::marks
