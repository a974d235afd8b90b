#pragma once
#include <cstdint>
#include <string>

#include "backend/common/shell.h"
#include "backend/engines/threadPool/pool.h"

namespace vesk::services {

// Echoes the text to the page through shell (and asks it to pronounce it when
// auto-pronounce is on), then puts one task per engine ("all": the active engines)
// on queue. Blocks while the queue is full. A text of nothing but white space does
// nothing. app: the application the text came from, kept with the answers; empty
// when typed. action: one of a large model's other prompts ("润色") instead of
// translating, for the one engine named. Returns the round the answers carry ("round" of each
// "updateTransContent" entry); 0 when nothing was sent.
std::uint64_t AddTransTask(threadPool::TaskQueue& queue, Shell& shell, const std::string& engine,
                           const std::string& text, const std::string& app = "",
                           const std::string& action = "");

// The round of the newest text sent (its echo already carries it); 0 before the first.
std::uint64_t LatestRound();

// True when text holds nothing but white space (Unicode's, the ideographic space
// among it), or is empty.
bool IsBlank(const std::string& text);

}  // namespace vesk::services
