/*
 * Maps names such as "openai.translate" to engine functions, in three tables split by how the
 * answer is delivered: plain text, streamed text, or a card. Each table is built on the first call
 * of its function and then shared as a const reference.
 */
#include "backend/engines/baidu/baidu.h"
#include "backend/engines/bing/bing.h"
#include "backend/engines/deepl/deepl.h"
#include "backend/engines/google/google.h"
#include "backend/engines/ollama/ollama.h"
#include "backend/engines/openai/openai.h"
#include "backend/engines/threadPool/pool.h"
#include "backend/engines/transmart/transmart.h"
#include "backend/engines/vesk/vesk.h"

namespace vesk::threadPool {

const std::map<std::string, EngineFunc>& EngineTable() {
  static const std::map<std::string, EngineFunc> table = {
      {"vesk.translate", engines::vesk::Translate},
      {"google.translate", engines::google::Translate},
      {"transmart.translate", engines::transmart::Translate},
      {"baidu.translate", engines::baidu::Translate},
      {"deepl.translate", engines::deepl::Translate},
      {"bing.translate", engines::bing::Translate},
      {"openai.translate", engines::openai::Translate},
      {"ollama.translate", engines::ollama::Translate},
  };
  return table;
}

// Both names here are in EngineTable too, so these engines can be run with or without a stream.
const std::map<std::string, StreamFunc>& StreamTable() {
  static const std::map<std::string, StreamFunc> table = {
      {"openai.translate", engines::openai::Stream},
      {"ollama.translate", engines::ollama::Stream},
  };
  return table;
}

// Google is also in EngineTable, where the same name gives text alone.
const std::map<std::string, CardFunc>& CardTable() {
  static const std::map<std::string, CardFunc> table = {
      {"google.translate", engines::google::TranslateCard},
  };
  return table;
}

}  // namespace vesk::threadPool
