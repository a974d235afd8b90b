#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/ocr/engine.h"
#include "backend/pkg/ocr/ocr.h"

namespace vesk::ocr {
namespace {

constexpr const char* kModuleName = "vesk-ocr.so";

std::string DefaultDataPath() {
  if (const char* env = std::getenv("TESSDATA_PREFIX"); env && *env) return env;
  return "/usr/share/tesseract-ocr/5/tessdata";
}

// The module beside the program file; programs run from the build tree (tests,
// benchmarks) find it where it was built. An installed program never looks at the
// build tree's path: on another machine that place may hold anybody's file.
const engine::Table* Module() {
  static const engine::Table* table = [] {
    std::vector<std::string> places;
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return static_cast<const engine::Table*>(nullptr);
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
      using Entry = const engine::Table* (*)();
      if (auto entry = reinterpret_cast<Entry>(dlsym(handle, "vesk_ocr_engine"))) return entry();
      log::Line("ocr: module without its entry:", place);
    }
    return static_cast<const engine::Table*>(nullptr);
  }();
  return table;
}

constexpr const char* kNoModule = "文字识别引擎无法加载（缺少 vesk-ocr.so）";

}  // namespace

struct Recognizer::Engine {
  const engine::Table* module = nullptr;
  void* recogniser = nullptr;
  std::string langs;
  ~Engine() {
    if (recogniser != nullptr) module->close(recogniser);
  }
};

Recognizer::Recognizer(std::string dataPath) : dataPath_(std::move(dataPath)) {}
Recognizer::~Recognizer() = default;

int Recognizer::Loads() const {
  std::lock_guard lock(mu_);
  return loads_;
}

Result<std::string> Recognizer::Recognize(const Image& image, const std::string& srcLang) {
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return Error(kNoText);
  if (static_cast<std::int64_t>(image.width) * image.height > kMaxImagePixels)
    return Error(Error::Kind::kTooLarge, TooManyPixels(image.width, image.height));
  const engine::Table* module = Module();
  if (module == nullptr) return Error(kNoModule);
  std::lock_guard lock(mu_);
  const std::string langs = PackLanguages(srcLang);
  std::unique_ptr<Engine>& slot = engines_[langs];
  if (!slot) {
    const std::string folder = dataPath_.empty() ? DefaultDataPath() : dataPath_;
    std::size_t at = 0;
    while (at <= langs.size()) {
      std::size_t plus = langs.find('+', at);
      if (plus == std::string::npos) plus = langs.size();
      const std::string pack = langs.substr(at, plus - at);
      at = plus + 1;
      std::error_code ec;
      if (!std::filesystem::exists(folder + "/" + pack + ".traineddata", ec))
        return Error("缺少文字识别语言包 " + pack + "，请安装 " + PackPackage(pack));
    }
    auto engine = std::make_unique<Engine>();
    engine->module = module;
    engine->recogniser = module->open(folder, langs);
    if (engine->recogniser == nullptr) return Error("文字识别引擎无法加载语言包 " + langs);
    engine->langs = langs;
    slot = std::move(engine);
    ++loads_;
    log::Line("ocr: loaded", langs);
  }
  std::string raw;
  std::string text;
  if (module->read(slot->recogniser, image, &raw)) text = JoinLines(raw);
  if (text.empty()) return Error(kNoText);
  return text;
}

Result<Image> ReadImageFile(const std::string& path) {
  const engine::Table* module = Module();
  if (module == nullptr) return Error(kNoModule);
  Image image;
  std::string err;
  if (!module->readFile(path, &image, &err)) return Error(err);
  return image;
}

Result<std::string> EncodePng(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return Error("截图为空");
  const engine::Table* module = Module();
  if (module == nullptr) return Error(kNoModule);
  std::string png;
  if (!module->encodePng(image, &png)) return Error("截图无法编码为 PNG");
  return png;
}

}  // namespace vesk::ocr
