#pragma once
// What each engine is, as its folder's engine.json says: its key and label, whether
// it translates or is a large model, its service addresses, its form (which members
// are secret, which required), its language table, and whether it streams or
// answers with a word's meanings. The build embeds the descriptions in the order of
// backend/engines/registry.def; the default document's service entries are written
// from the same files (scripts/gen/default_doc.py).
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "backend/common/error.h"

namespace vesk::config {

struct FormField {
  std::string name;
  bool secret = false;    // kept sealed at rest
  bool required = false;  // the engine cannot answer while it is empty
  std::string endpoint;   // the field holds this endpoint's address ("" when not)
};

struct Descriptor {
  std::string key;
  std::string label;
  std::string category;  // "translate" or "ai"
  // Endpoint name (VESK_ENDPOINT_<name> replaces its origin) and default address.
  std::vector<std::pair<std::string, std::string>> endpoints;
  std::vector<FormField> form;
  // The program's language codes and the service's own for them.
  std::map<std::string, std::string> languages;
  bool streams = false;   // answers piece by piece
  bool meanings = false;  // a single word's answer may carry its meanings
  std::string test;       // a test file shared with other engines; "" means <key>_test.cpp
};

Result<Descriptor> ParseDescriptor(std::string_view text);

// Every engine, in registry order.
const std::vector<Descriptor>& Descriptors();
// The engine of that key, or nullptr.
const Descriptor* DescriptorOf(std::string_view key);

// Tests describe engines of their own; an empty list restores the built-in ones.
void SetDescriptionsForTesting(std::vector<std::string> texts);

}  // namespace vesk::config
