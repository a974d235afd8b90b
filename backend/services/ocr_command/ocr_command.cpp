/*
 * Recognises the text in one image file and prints it, with log lines going to standard error. The
 * language is the caller's when given, else the one found in the configuration snapshot, which is
 * why the configuration step comes first.
 */
#include "backend/services/ocr_command/ocr_command.h"

#include "backend/common/log.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "backend/pkg/ocr/ocr.h"

namespace vesk::services {

std::string OcrLanguage(const config::SettingsForm& doc) {
  if (doc.ocrServices) {
    for (const auto& svc : *doc.ocrServices) {
      // An entry with no form, or with an empty "lang", does not end the search; a later
      // "tesseract" entry can still supply the language.
      if (svc.name != "tesseract" || !svc.form) continue;
      auto lang = svc.form->find("lang");
      if (lang != svc.form->end() && !lang->second.empty()) return lang->second;
    }
  }
  if (doc.common && !doc.common->srcLang.empty()) return doc.common->srcLang;
  return "auto";
}

int RunOcrCommand(const std::string& path, const std::optional<std::string>& from, std::FILE* out,
                  std::FILE* err) {
  log::AllToStandardError();
  // A failed configuration step is logged and the run goes on with what the snapshot then holds.
  if (Error e = initial::Config()) log::Line("initConfig err:", e.message());
  Result<ocr::Image> image = ocr::ReadImageFile(path);
  if (!image) {
    std::fprintf(err, "%s\n", image.err.message().c_str());
    return 1;
  }
  Result<std::string> text =
      ocr::Shared().Recognize(image.value, from.value_or(OcrLanguage(*config::Snapshot())));
  if (!text) {
    std::fprintf(err, "%s\n", text.err.message().c_str());
    return 1;
  }
  std::fprintf(out, "%s\n", text.value.c_str());
  return 0;
}

}  // namespace vesk::services
