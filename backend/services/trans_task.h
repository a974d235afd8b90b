#pragma once
#include <string>

namespace vesk::services {

// Echoes the text to the page (and asks it to pronounce it when auto-pronounce is
// on), then queues one task per engine ("all": the active engines). Blocks while
// the queue is full. An empty text does nothing.
void AddTransTask(const std::string& engine, const std::string& text);

}  // namespace vesk::services
