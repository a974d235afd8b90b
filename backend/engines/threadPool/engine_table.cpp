#include "backend/engines/baidu/baidu.h"
#include "backend/engines/bing/bing.h"
#include "backend/engines/deepl/deepl.h"
#include "backend/engines/google/google.h"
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
  };
  return table;
}

}  // namespace vesk::threadPool
