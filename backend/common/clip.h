#pragma once
// Error texts often carry a server's whole answer; shown in a card or written to
// the log, they are cut to a few kilobytes.
#include <cstddef>
#include <string>

namespace vesk {

inline constexpr std::size_t kMaxText = 4096;

// text, cut at a character boundary to at most max bytes and marked "…" when cut.
std::string Clip(const std::string& text, std::size_t max = kMaxText);

}  // namespace vesk
