#pragma once
#include <string>

#include "backend/common/shell.h"
#include "backend/engines/threadPool/pool.h"

namespace vesk::services {

// Echoes the text to the page through shell (and asks it to pronounce it when
// auto-pronounce is on), then puts one task per engine ("all": the active engines)
// on queue. Blocks while the queue is full. An empty text does nothing. app: the
// application the text came from, kept with the answers; empty when typed.
void AddTransTask(threadPool::TaskQueue& queue, Shell& shell, const std::string& engine,
                  const std::string& text, const std::string& app = "");

}  // namespace vesk::services
