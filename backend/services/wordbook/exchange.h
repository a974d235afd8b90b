#pragma once
// The word book's files: CSV that spreadsheet programs open (and this program
// imports again), and a tab-separated file for flashcard programs.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "backend/common/error.h"
#include "backend/services/wordbook/wordbook.h"

namespace vesk::wordbook {

// UTF-8 with a byte order mark, so spreadsheet programs read Chinese correctly.
// Stars: one row each. History: one row per engine answer.
std::string StarsCsv(const std::vector<Star>& stars);
std::string HistoryCsv(const std::vector<HistoryEntry>& entries);

// One card per text: front the text, back its results (HTML, one per line).
std::string StarsCards(const std::vector<Star>& stars);
std::string HistoryCards(const std::vector<HistoryEntry>& entries);

// The stars of a file StarsCsv wrote (with or without its byte order mark). Rows
// that cannot be read are skipped and counted; only a file that is not ours fails.
struct StarsFile {
  std::vector<Star> stars;
  std::int64_t bad = 0;
  std::string firstBad;  // where and why the first skipped row could not be read
};
Result<StarsFile> ParseStarsCsv(const std::string& bytes);
// The same from a file, read piece by piece; files over kMaxImportBytes are refused.
Result<StarsFile> ReadStarsCsv(const std::string& path);
inline constexpr std::size_t kMaxImportBytes = std::size_t{128} << 20;
// A cell longer than this makes its row unreadable.
inline constexpr std::size_t kMaxImportCell = std::size_t{1} << 20;

}  // namespace vesk::wordbook
