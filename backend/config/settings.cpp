/*
 * Loads, overlays and saves the settings document, with credentials in plain text in memory and
 * sealed in the file. Loading decodes the text first and unseals afterwards; saving seals a copy,
 * so the live document keeps its plain values. Both directions must name a credential alike: entry
 * name, dot, field key. The partial setters share one overlay decode and neither unseal nor save.
 * Service reads one engine entry and gives empty values when it has none.
 */
#include "backend/config/settings.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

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

// Null counts as an empty overlay: target stays as it is and no error comes back. An array, number
// or string is refused before decoding starts. After a decoding error inside an object, nothing
// here restores target to its earlier state.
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
  if (const Descriptor* d = DescriptorOf(svc.EngineKey())) {
    for (const FormField& f : d->form)
      if (f.name == member) return f.secret;
    // The description has the last word: a field it does not list counts as not secret, even if
    // the entry's own form shows it as a password.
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

// The sealed value the file at path holds for an engine's field, or "".
std::string PreviousSealed(const nlohmann::json& previous, const std::string& engine,
                           const std::string& key) {
  if (!previous.is_object() || !previous.contains("transServices") ||
      !previous["transServices"].is_array())
    return "";
  for (const auto& svc : previous["transServices"]) {
    // The name is compared as JSON, so an entry whose name is missing or not a string is passed
    // over instead of throwing.
    if (!svc.is_object() || svc.value("name", nlohmann::json()) != engine) continue;
    const auto form = svc.find("form");
    if (form == svc.end() || !form->is_object()) return "";
    const auto v = form->find(key);
    if (v != form->end() && v->is_string() && secret::IsSealed(v->get<std::string>()))
      return v->get<std::string>();
    return "";
  }
  return "";
}

// The document with its credentials sealed. A credential that cannot be sealed (the
// key place unusable) is never written in clear: the file keeps its previous sealed
// value, or the field is left empty; the note says which and why.
SettingsForm SealedCopy(const SettingsForm& doc, const std::string& path, std::string* note) {
  SettingsForm copy = doc;
  if (!copy.transServices) return copy;
  std::optional<nlohmann::json> previous;
  std::vector<std::string> kept, dropped;
  std::string why;
  for (auto& svc : *copy.transServices) {
    if (!svc.form) continue;
    for (auto& [k, v] : *svc.form) {
      // A value still sealed here may be one that could not be opened on loading. It goes back to
      // the file unchanged, since sealing it again would wrap it twice.
      if (v.empty() || secret::IsSealed(v) || !IsSecret(svc, k)) continue;
      auto sealed = secret::Native().Protect(v, svc.name + "." + k);
      if (sealed) {
        v = std::move(sealed.value);
        continue;
      }
      if (why.empty()) why = sealed.err.message();
      // Read at the first failure and then reused, and necessarily before the new file replaces
      // the old one. An unreadable or malformed file leaves a value that is not an object, for
      // which PreviousSealed gives an empty string.
      if (!previous) {
        auto bytes = ospath::ReadFile(path);
        previous = bytes ? nlohmann::json::parse(bytes.value, nullptr, false) : nlohmann::json();
      }
      // From here v is either the old sealed text or empty, no longer the plain credential, and
      // that result picks the list its name goes into.
      v = PreviousSealed(*previous, svc.name, k);
      (v.empty() ? dropped : kept).push_back(svc.name + "." + k);
    }
  }
  if (note && (!kept.empty() || !dropped.empty())) {
    auto list = [](const std::vector<std::string>& names) {
      std::string out;
      for (const auto& n : names) out += (out.empty() ? "" : "、") + n;
      return out;
    };
    *note = "密钥无法加密保存（" + why + "），其余设置已保存。";
    if (!kept.empty()) *note += "以下密钥保留了上次保存的值：" + list(kept) + "。";
    if (!dropped.empty()) *note += "以下密钥没有保存，下次启动需重新填写：" + list(dropped) + "。";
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
  // Work on a copy and move it in at the end, so doc changes in one step. Sealed values doc
  // already held are opened too, not just those that came with the text.
  SettingsForm decoded = doc;
  (void)decoded.Decode(text);
  UnsealCredentials(decoded);
  doc = std::move(decoded);
}

std::string SettingsForm::ToText() const { return codec::EncodeText(*this); }

Error SettingsForm::SaveTo(const std::string& path, std::string* note) const {
  if (path.empty()) return Error("no configuration file path");
  std::string unsealed;
  const SettingsForm sealed = SealedCopy(*this, path, &unsealed);
  // A failed write returns before note is touched. After a successful one note is overwritten, and
  // it ends up empty if no credential failed to seal.
  if (Error err = ospath::WriteFileAtomic(path, sealed.ToText())) return err;
  if (!unsealed.empty()) log::Line("credential not sealed:", unsealed);
  if (note) *note = std::move(unsealed);
  return {};
}

Error SettingsForm::Save(std::string* note) const { return SaveTo(ConfigFilePath(), note); }

std::vector<std::string> SettingsForm::GetActiveEngines() const {
  if (!windowProperty || !windowProperty->activeEngines) return {};
  return *windowProperty->activeEngines;
}

bool SettingsForm::GetListenState() const { return windowProperty && windowProperty->listenState; }

void SettingsForm::SetListenState(bool on) {
  // Without the section there is nowhere to keep the flag, so one with default values is created,
  // even when on is false.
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
  // A decoding error comes along with a document, not instead of one; after malformed text it
  // still holds the default values. Callers need to look at the error as well as the pointer.
  return {std::move(doc), err};
}

const StrMap& Service::GetForm() const {
  // The static map gives the returned reference something lasting to point at. With a form present
  // it points into the snapshot instead, so it must not outlive the last holder of that snapshot.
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

std::string Service::GetEngine() const { return entry_ ? entry_->EngineKey() : std::string(); }

std::string Service::ActionPrompt(const std::string& action) const {
  if (!entry_ || !entry_->actions) return "";
  for (const StrMap& a : *entry_->actions) {
    const auto name = a.find("name");
    const auto prompt = a.find("prompt");
    // An action with the right name but no prompt is passed over, so a later one of the same name
    // can still answer.
    if (name != a.end() && name->second == action && prompt != a.end()) return prompt->second;
  }
  return "";
}

}  // namespace vesk::config
