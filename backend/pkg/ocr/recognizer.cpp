/*
 * Turns pixels into text through a table of functions from the engine module, keeping one open
 * recogniser for each language string. Recognize checks the image, fetches the table, then opens
 * or reuses the recogniser while holding mu_, which also guards the load count. Image files and
 * PNG encoding go straight to the table, with no lock and no recogniser. Failures come back as
 * error results.
 */
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "backend/common/log.h"
#include "backend/pkg/ocr/engine.h"
#include "backend/pkg/ocr/ocr.h"

namespace vesk::ocr {

// Owns one open recogniser. The module is set before it, because the destructor closes through
// that table; after a failed open there is nothing to close.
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
  // A 10 × 10 image needs at least 400 bytes, as the engine reads four for each pixel.
  if (image.width <= 0 || image.height <= 0 ||
      image.rgba.size() < static_cast<std::size_t>(image.width) * image.height * 4)
    return Error(kNoText);
  if (static_cast<std::int64_t>(image.width) * image.height > kMaxImagePixels)
    return Error(Error::Kind::kTooLarge, TooManyPixels(image.width, image.height));
  const engine::Table* module = engine::Loaded();
  if (module == nullptr) return Error(engine::NoModuleText());
  std::lock_guard lock(mu_);
  const std::string langs = PackLanguages(srcLang);
  std::unique_ptr<Engine>& slot = engines_[langs];
  if (!slot) {
    const std::string folder = dataPath_.empty() ? engine::DefaultDataPath() : dataPath_;
    std::size_t at = 0;
    // For "a+b" the position goes 0, 2, 4, so both packs are checked before the loop ends.
    while (at <= langs.size()) {
      std::size_t plus = langs.find('+', at);
      if (plus == std::string::npos) plus = langs.size();
      const std::string pack = langs.substr(at, plus - at);
      at = plus + 1;
      std::error_code ec;
      if (!std::filesystem::exists(folder + "/" + pack + ".traineddata", ec))
        return Error(engine::MissingPackText(pack, folder));
    }
    auto engine = std::make_unique<Engine>();
    engine->module = module;
    engine->recogniser = module->open(folder, langs);
    if (engine->recogniser == nullptr) return Error("文字识别引擎无法加载语言包 " + langs);
    engine->langs = langs;
    // Filled only after a successful open: a failed load leaves the slot empty and the next call
    // tries again.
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
  const engine::Table* module = engine::Loaded();
  if (module == nullptr) return Error(engine::NoModuleText());
  Image image;
  std::string err;
  if (!module->readFile(path, &image, &err)) return Error(err);
  return image;
}

Result<std::string> EncodePng(const Image& image) {
  if (image.width <= 0 || image.height <= 0) return Error("截图为空");
  const engine::Table* module = engine::Loaded();
  if (module == nullptr) return Error(engine::NoModuleText());
  std::string png;
  if (!module->encodePng(image, &png)) return Error("截图无法编码为 PNG");
  return png;
}

}  // namespace vesk::ocr
