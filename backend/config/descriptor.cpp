/*
 * Turns engine descriptions written as JSON into Descriptor values and keeps the parsed list for
 * the process. The list is built from the built-in texts on first use, and a text that
 * ParseDescriptor refuses is logged and left out. The mutex guards the shared pointer to the list,
 * not the list itself, which is const once published, so callers go on reading it after the lock
 * is released.
 */
#include "backend/config/descriptor.h"

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>

#include "backend/common/log.h"

namespace vesk::config {

// Written by the build from the engines' engine.json files.
const std::vector<std::string_view>& BuiltInDescriptions();

namespace {

using Json = nlohmann::json;

std::string Text(const Json& j, const char* member) {
  const auto it = j.find(member);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool Flag(const Json& j, const char* member) {
  const auto it = j.find(member);
  return it != j.end() && it->is_boolean() && it->get<bool>();
}

std::shared_ptr<const std::vector<Descriptor>> Parse(const std::vector<std::string_view>& texts) {
  auto out = std::make_shared<std::vector<Descriptor>>();
  for (std::string_view text : texts) {
    Result<Descriptor> d = ParseDescriptor(text);
    if (d) {
      out->push_back(std::move(d.value));
    } else {
      log::Line("engine description:", d.err.message());
    }
  }
  return out;
}

std::mutex mu;
// Call with mu held. The first call parses under that lock, so Parse must not lead back to
// Descriptors.
std::shared_ptr<const std::vector<Descriptor>>& Current() {
  static std::shared_ptr<const std::vector<Descriptor>> current = Parse(BuiltInDescriptions());
  return current;
}

}  // namespace

Result<Descriptor> ParseDescriptor(std::string_view text) {
  // The false turns exceptions off: malformed text yields a discarded value, which is_object then
  // refuses.
  const Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return Error("not a JSON object");
  Descriptor d;
  d.key = Text(j, "key");
  if (d.key.empty()) return Error("no key");
  d.label = Text(j, "label");
  d.category = Text(j, "category");
  if (d.category != "translate" && d.category != "ai")
    return Error(d.key + ": category is neither \"translate\" nor \"ai\"");
  if (const auto it = j.find("endpoints"); it != j.end() && it->is_object())
    for (const auto& [name, address] : it->items())
      if (address.is_string()) d.endpoints.emplace_back(name, address.get<std::string>());
  if (const auto it = j.find("form"); it != j.end() && it->is_array()) {
    for (const Json& f : *it) {
      // One nameless field refuses the whole description, whereas an endpoint or language that is
      // not text is merely skipped.
      if (!f.is_object() || Text(f, "name").empty())
        return Error(d.key + ": a field without a name");
      d.form.push_back(
          {Text(f, "name"), Flag(f, "secret"), Flag(f, "required"), Text(f, "endpoint")});
    }
  }
  if (const auto it = j.find("languages"); it != j.end() && it->is_object())
    for (const auto& [code, theirs] : it->items())
      if (theirs.is_string()) d.languages.emplace(code, theirs.get<std::string>());
  d.streams = Flag(j, "streams");
  d.meanings = Flag(j, "meanings");
  d.test = Text(j, "test");
  return d;
}

// The reference outlives the lock; it stays valid because a replaced list is kept, not freed.
const std::vector<Descriptor>& Descriptors() {
  std::lock_guard lock(mu);
  return *Current();
}

const Descriptor* DescriptorOf(std::string_view key) {
  // With a duplicate key the first description wins.
  for (const Descriptor& d : Descriptors())
    if (d.key == key) return &d;
  return nullptr;
}

void SetDescriptionsForTesting(std::vector<std::string> texts) {
  std::vector<std::string_view> views(texts.begin(), texts.end());
  // Parsed before the lock is taken, so readers do not wait for it.
  auto parsed = texts.empty() ? Parse(BuiltInDescriptions()) : Parse(views);
  std::lock_guard lock(mu);
  // Earlier lists stay alive: a test may still hold a reference into one.
  static std::vector<std::shared_ptr<const std::vector<Descriptor>>> kept;
  kept.push_back(Current());
  Current() = std::move(parsed);
}

}  // namespace vesk::config
