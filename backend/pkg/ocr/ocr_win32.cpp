#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/common/wide_win32.h"
#include "backend/pkg/ocr/engine.h"
#include "backend/pkg/ospath/ospath.h"

namespace vesk::ocr::engine {
namespace {

constexpr const char* kModuleName = "vesk-ocr.dll";

// The folder of the program file, with its last separator.
std::string ProgramFolder() {
  const std::string self = ospath::ExecutablePath("");
  const std::size_t cut = self.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : self.substr(0, cut + 1);
}

#if defined(VESK_OCR_MODULE_BUILT) && defined(VESK_BUILD_TREE)
// A program run from the build tree (tests, benchmarks under Wine) finds the module
// where it was built; the tree's path is a Unix path on the build machine's drive.
std::string BuiltModule(const std::string& folder) {
  std::string path = folder;
  for (char& c : path)
    if (c == '\\') c = '/';
  std::string drive;
  if (path.size() > 2 && path[1] == ':') {
    drive = path.substr(0, 2);
    path = path.substr(2);
  }
  if (!path.starts_with(std::string(VESK_BUILD_TREE) + "/")) return "";
  std::string built = drive + VESK_OCR_MODULE_BUILT;
  for (char& c : built)
    if (c == '/') c = '\\';
  return built;
}
#endif

}  // namespace

std::string DefaultDataPath() {
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
  return ProgramFolder() + "tessdata";
}

std::string MissingPackText(const std::string& pack, const std::string& folder) {
  return "缺少文字识别语言包 " + pack + "（" + folder + "\\" + pack +
         ".traineddata），请重新安装 Vesk翻译";
}

std::string NoModuleText() {
  return std::string("文字识别引擎无法加载（缺少 ") + kModuleName + "）";
}

// The module beside the program file. An installed program never looks at the
// build tree's path: on another machine that place may hold anybody's file.
const Table* Loaded() {
  static const Table* table = [] {
    const std::string folder = ProgramFolder();
    std::vector<std::string> places{folder + kModuleName};
#if defined(VESK_OCR_MODULE_BUILT) && defined(VESK_BUILD_TREE)
    if (std::string built = BuiltModule(folder); !built.empty()) places.push_back(built);
#endif
    for (const std::string& place : places) {
      const std::wstring wide = win32::Wide(place);
      if (GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
      // Its own folder first for anything it loads, never the current directory.
      HMODULE module = LoadLibraryExW(
          wide.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
      if (module == nullptr) {
        log::Line("ocr: module not loaded:", place, win32::ErrorText(GetLastError()));
        continue;
      }
      using Entry = const Table* (*)();
      if (auto entry = reinterpret_cast<Entry>(
              reinterpret_cast<void*>(GetProcAddress(module, "vesk_ocr_engine"))))
        return entry();
      log::Line("ocr: module without its entry:", place);
    }
    return static_cast<const Table*>(nullptr);
  }();
  return table;
}

}  // namespace vesk::ocr::engine
