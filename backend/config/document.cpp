#include "backend/config/document.h"

#include <algorithm>
#include <type_traits>

#include "backend/common/log.h"
#include "backend/config/codec.h"

namespace vesk::config {
namespace {

template <class T>
std::string Describe(const T& v) {
  if constexpr (std::is_same_v<T, Nullable<std::vector<TransService>>> ||
                std::is_same_v<T, Nullable<std::vector<TtsService>>>) {
    // Engine records hold credentials: name them only.
    if (!v) return "null";
    std::string names;
    for (const auto& s : *v) names += (names.empty() ? "" : ",") + s.name;
    return "[" + names + "]";
  } else {
    return codec::EncodeText(v);
  }
}

template <class T>
bool IsZero(const T& v) {
  if constexpr (codec::IsOptional<T>::value)
    return !v.has_value();
  else if constexpr (std::is_same_v<T, std::string>)
    return v.empty();
  else if constexpr (std::is_same_v<T, bool>)
    return !v;
  else if constexpr (std::is_integral_v<T>)
    return v == 0;
  else
    return false;
}

template <class T>
void MergeRecord(T& dst, const T& src);

struct Collector {
  std::vector<const void*> members;
  template <class M>
  void operator()(const char*, M& m) {
    members.push_back(&m);
  }
  template <class M>
  void OmitEmpty(const char*, M& m) {
    members.push_back(&m);
  }
};

struct Merger {
  const std::vector<const void*>& src;
  std::size_t i = 0;

  template <class M>
  void operator()(const char*, M& dst) {
    const M& s = *static_cast<const M*>(src[i++]);
    log::Line("update config:", Describe(dst));
    if constexpr (codec::IsRecord<M>::value) {
      MergeRecord(dst, s);
    } else if constexpr (std::is_same_v<M, Nullable<std::vector<StrMap>>>) {
      log::Line("不更新", Describe(dst));
    } else {
      if (IsZero(s)) return;
      dst = s;
    }
  }
  template <class M>
  void OmitEmpty(const char* name, M& dst) {
    (*this)(name, dst);
  }
};

template <class T>
void MergeRecord(T& dst, const T& src) {
  Collector c;
  const_cast<T&>(src).Visit(c);  // only takes addresses
  Merger m{c.members};
  dst.Visit(m);
}

template <class T>
void FillSection(Nullable<T>& merged, const Nullable<T>& fromDefault,
                 const nlohmann::json& userFile, const char* name) {
  auto user = userFile.find(name);
  if (user == userFile.end() || !fromDefault || !user->is_object()) return;
  T section = *fromDefault;
  codec::DecodeContext ctx;
  codec::Decode(*user, section, ctx);
  merged = std::move(section);
}

// Options of the newer list whose value the older one lacks, after the older ones.
void AddNewOptions(Nullable<Options>& older, const Nullable<Options>& newer) {
  if (!older || !newer) return;
  for (const StrMap& option : *newer) {
    const auto value = option.find("value");
    if (value == option.end()) continue;
    const bool known = std::ranges::any_of(*older, [&](const StrMap& o) {
      const auto v = o.find("value");
      return v != o.end() && v->second == value->second;
    });
    if (!known) older->push_back(option);
  }
}

}  // namespace

void MergeSettings(SettingsForm& destination, const SettingsForm& source) {
  // The older list replaces the newer one; services it does not know yet are kept
  // after it, so engines added since then appear (as they come, usually switched off).
  std::vector<TransService> newer;
  if (destination.transServices) newer = *destination.transServices;
  MergeRecord(destination, source);
  if (destination.transServices) {
    for (const TransService& svc : newer) {
      const bool known =
          std::ranges::any_of(*destination.transServices,
                              [&](const TransService& old) { return old.name == svc.name; });
      if (!known) destination.transServices->push_back(svc);
    }
    // Large models written before actions existed get their engine's defaults.
    for (TransService& svc : *destination.transServices) {
      if (svc.actions) continue;
      const auto own = std::ranges::find_if(
          newer, [&](const TransService& d) { return d.name == svc.EngineKey() && d.actions; });
      if (own != newer.end()) svc.actions = own->actions;
    }
  }
  // Baidu's "" once stood for general translation, but it selects field translation
  // with no field; general translation is "generate".
  if (!destination.transServices) return;
  for (auto& svc : *destination.transServices) {
    if (svc.name != "baidu" || !svc.form) continue;
    auto domain = svc.form->find("domain");
    if (domain != svc.form->end() && domain->second.empty()) domain->second = "generate";
  }
}

void FillFromNewerDefault(SettingsForm& merged, const SettingsForm& defaults,
                          const nlohmann::json& userFile) {
  if (!userFile.is_object()) return;
  FillSection(merged.common, defaults.common, userFile, "common");
  // Languages added since follow the user's own lists, which keep their labels.
  if (merged.common && defaults.common) {
    AddNewOptions(merged.common->sourceLanguages, defaults.common->sourceLanguages);
    AddNewOptions(merged.common->targetLanguages, defaults.common->targetLanguages);
  }
  FillSection(merged.windowProperty, defaults.windowProperty, userFile, "windowProperty");
}

}  // namespace vesk::config
