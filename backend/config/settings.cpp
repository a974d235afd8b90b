#include "backend/config/settings.h"

#include "backend/common/log.h"
#include "backend/config/codec.h"
#include "backend/config/descriptor.h"
#include "backend/config/document.h"
#include "backend/config/store.h"
#include "backend/pkg/ospath/ospath.h"
#include "backend/pkg/secret/secret.h"

namespace vesk::config {
namespace {

Error ToError(const std::string& text) { return text.empty() ? Error() : Error(text); }

template <class T>
Error SetFromMap(T& target, const nlohmann::json& map) {
  // Encoding a JSON value and decoding it again is the identity; decode directly.
  if (!map.is_object() && !map.is_null()) {
    codec::DecodeContext ctx;
    ctx.Mismatch(map, "record");
    return Error(ctx.firstError);
  }
  codec::DecodeContext ctx;
  if (map.is_object()) codec::Decode(map, target, ctx);
  return ToError(ctx.firstError);
}

// A member is sealed at rest when its engine's description marks it secret; an
// entry no engine describes (one added by hand) keeps sealed what its own form
// shows as a password.
bool IsSecret(const TransService& svc, const std::string& member) {
  if (const Descriptor* d = DescriptorOf(svc.name)) {
    for (const FormField& f : d->form)
      if (f.name == member) return f.secret;
    return false;
  }
  if (!svc.sections) return false;
  const auto fields = svc.sections->find("form");
  if (fields == svc.sections->end() || !fields->second.is_array()) return false;
  for (const auto& f : fields->second)
    if (f.is_object() && f.value("value", "") == member && f.value("type", "") == "input-pwd")
      return true;
  return false;
}

// Whatever was stored sealed opens, whichever member it is in now: documents
// written by earlier versions keep working.
void UnsealCredentials(SettingsForm& doc) {
  if (!doc.transServices) return;
  for (auto& svc : *doc.transServices) {
    if (!svc.form) continue;
    for (auto& [k, v] : *svc.form) {
      if (!secret::IsSealed(v)) continue;
      auto plain = secret::Native().Unprotect(v, svc.name + "." + k);
      if (plain) {
        v = std::move(plain.value);
      } else {
        // Keep the sealed value: the key store may only be unreachable for now.
        log::Line("credential unseal failed:", svc.name, k, plain.err.message());
      }
    }
  }
}

Result<SettingsForm> SealedCopy(const SettingsForm& doc) {
  SettingsForm copy = doc;
  if (!copy.transServices) return copy;
  for (auto& svc : *copy.transServices) {
    if (!svc.form) continue;
    for (auto& [k, v] : *svc.form) {
      if (v.empty() || secret::IsSealed(v) || !IsSecret(svc, k)) continue;
      auto sealed = secret::Native().Protect(v, svc.name + "." + k);
      if (!sealed) return Error("protect credential: " + sealed.err.message());
      v = std::move(sealed.value);
    }
  }
  return copy;
}

}  // namespace

Error Common::Set(const nlohmann::json& map) { return SetFromMap(*this, map); }
Error WindowPropertyS::Set(const nlohmann::json& map) { return SetFromMap(*this, map); }
Error TransService::Set(const nlohmann::json& map) { return SetFromMap(*this, map); }
Error TtsService::Set(const nlohmann::json& map) { return SetFromMap(*this, map); }
Error Hotkey::Set(const nlohmann::json& map) { return SetFromMap(*this, map); }

Result<std::string> WindowPropertyS::Get() const { return codec::EncodeText(*this); }

std::vector<std::pair<std::string, std::string>> Hotkey::Bindings() const {
  return {{"translate", translate}, {"ocrTranslate", ocrTranslate}, {"ocr", ocr},
          {"screen", screen},       {"showWindow", showWindow},     {"runPause", runPause},
          {"pronounce", pronounce}};
}

Error SettingsForm::Decode(std::string_view text) { return codec::DecodeText(text, *this); }

Error SettingsForm::Update(const nlohmann::json& map) { return SetFromMap(*this, map); }

SettingsForm& SettingsForm::InitSettingsWithJson(const std::string& path) {
  auto bytes = ospath::ReadFile(path);
  if (bytes) DecodeOnto(*this, bytes.value);
  return *this;
}

void DecodeOnto(SettingsForm& doc, std::string_view text) {
  SettingsForm decoded = doc;
  (void)decoded.Decode(text);
  UnsealCredentials(decoded);
  doc = std::move(decoded);
}

std::string SettingsForm::ToText() const { return codec::EncodeText(*this); }

Error SettingsForm::SaveTo(const std::string& path) const {
  if (path.empty()) return Error("no configuration file path");
  auto sealed = SealedCopy(*this);
  if (!sealed) return sealed.err;
  return ospath::WriteFileAtomic(path, sealed.value.ToText());
}

Error SettingsForm::Save() const { return SaveTo(ConfigFilePath()); }

std::vector<std::string> SettingsForm::GetActiveEngines() const {
  if (!windowProperty || !windowProperty->activeEngines) return {};
  return *windowProperty->activeEngines;
}

bool SettingsForm::GetListenState() const { return windowProperty && windowProperty->listenState; }

void SettingsForm::SetListenState(bool on) {
  if (!windowProperty) windowProperty.emplace();
  windowProperty->listenState = on;
}

Result<std::unique_ptr<SettingsForm>> ReadSettings(const std::string& path) {
  auto bytes = ospath::ReadFile(path);
  if (!bytes) return bytes.err;
  return DecodeSettings(bytes.value);
}

Result<std::unique_ptr<SettingsForm>> DecodeSettings(std::string_view text) {
  auto doc = std::make_unique<SettingsForm>();
  Error err = doc->Decode(text);
  UnsealCredentials(*doc);
  return {std::move(doc), err};
}

const StrMap& Service::GetForm() const {
  static const StrMap empty;
  return entry_ && entry_->form ? *entry_->form : empty;
}

std::string Service::FormValue(const std::string& key) const {
  const auto& form = GetForm();
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

Result<std::string> Service::GetLabel() const { return entry_ ? entry_->label : std::string(); }

Result<std::string> Service::GetName() const { return entry_ ? entry_->name : std::string(); }

}  // namespace vesk::config
