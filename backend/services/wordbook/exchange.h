#pragma once
// The word book's files: CSV that spreadsheet programs open (and this program
// imports again), and a tab-separated file for flashcard programs.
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

// The stars of a file StarsCsv wrote (with or without its byte order mark).
Result<std::vector<Star>> ParseStarsCsv(const std::string& bytes);

}  // namespace vesk::wordbook
