#pragma once
// The document operations start-up uses: decoding text read once, carrying the
// user's document forward onto a newer default, filling from that default.
// Sealing and unsealing happen inside decoding and saving (settings.cpp).
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "backend/config/settings.h"

namespace vesk::config {

// Decodes document text into a new document, credentials unsealed: the document
// and the first decoding error if any.
Result<std::unique_ptr<SettingsForm>> DecodeSettings(std::string_view text);

// Overlay-decodes document text onto doc, credentials unsealed; failures are ignored.
void DecodeOnto(SettingsForm& doc, std::string_view text);

// Writes the members of source into destination: records member by member, other
// members only when source's value is not empty; lists of option maps are kept.
void MergeSettings(SettingsForm& destination, const SettingsForm& source);

// After an upgrade, members that the newer default adds inside "common" and
// "windowProperty" come from the default; every member the user's file has still wins,
// and languages the default adds follow the user's own language lists.
void FillFromNewerDefault(SettingsForm& merged, const SettingsForm& defaults,
                          const nlohmann::json& userFile);

}  // namespace vesk::config
