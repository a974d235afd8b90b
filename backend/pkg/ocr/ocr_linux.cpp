#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/ocr/engine.h"

namespace vesk::ocr::engine {
namespace {

constexpr const char* kModuleName = "vesk-ocr.so";

}  // namespace

std::string DefaultDataPath() {
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

std::string MissingPackText(const std::string& pack, const std::string&) {
  return "缺少文字识别语言包 " + pack + "，请安装 " + PackPackage(pack);
}

std::string NoModuleText() {
  return std::string("文字识别引擎无法加载（缺少 ") + kModuleName + "）";
}

// The module beside the program file; programs run from the build tree (tests,
// benchmarks) find it where it was built. An installed program never looks at the
// build tree's path: on another machine that place may hold anybody's file.
const Table* Loaded() {
  static const Table* table = [] {
    std::vector<std::string> places;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return static_cast<const Table*>(nullptr);
    places.push_back((self.parent_path() / kModuleName).string());
#if defined(VESK_OCR_MODULE_BUILT) && defined(VESK_BUILD_TREE)
    const std::string tree = std::string(VESK_BUILD_TREE) + "/";
    if (self.string().starts_with(tree)) places.push_back(VESK_OCR_MODULE_BUILT);
#endif
    for (const std::string& place : places) {
      if (!std::filesystem::exists(place, ec)) continue;
      void* handle = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (handle == nullptr) {
        log::Line("ocr: module not loaded:", dlerror());
        continue;
      }
      using Entry = const Table* (*)();
      if (auto entry = reinterpret_cast<Entry>(dlsym(handle, "vesk_ocr_engine"))) return entry();
      log::Line("ocr: module without its entry:", place);
    }
    return static_cast<const Table*>(nullptr);
  }();
  return table;
}

}  // namespace vesk::ocr::engine
