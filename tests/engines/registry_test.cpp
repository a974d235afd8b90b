/*
 * Holds four accounts of the engines together: the registry in memory, the text of registry.def,
 * the shipped default document and the sources of the engines' tests. The keys read from
 * registry.def set the order that the registry and the document must both repeat. The files are
 * read from the source tree while the tests run, so that tree has to be present.
 */
#include "backend/engines/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>

#include "backend/engines/endpoints.h"

namespace vesk::engines {
namespace {

namespace fs = std::filesystem;
const fs::path kSource = VESK_SOURCE_DIR_LITERAL;

// A file that cannot be opened reads as empty text. The callers turn that into a failure: no keys,
// a JSON parse error, or a test source that names nothing.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> ListedKeys() {
  const std::string def = ReadText(kSource / "backend" / "engines" / "registry.def");
  // Multiline lets the anchor match at each line start, so a listing that is indented or behind
  // comment marks is not counted. From VESK_ENGINE(abc) the group takes abc.
  const std::regex line(R"(^VESK_ENGINE\((\w+)\))", std::regex::multiline);
  std::vector<std::string> keys;
  for (std::sregex_iterator it(def.begin(), def.end(), line), end; it != end; ++it)
    keys.push_back((*it)[1]);
  return keys;
}

TEST(RegistryTest, EveryListedEngineIsDescribedAndAnswers) {
  const std::vector<std::string> listed = ListedKeys();
  ASSERT_FALSE(listed.empty());
  std::vector<std::string> registered;
  for (const Engine& e : Registry()) {
    registered.push_back(e.description->key);
    EXPECT_NE(e.answer, nullptr) << e.description->key;
    // Compares addresses, so Find must return the registry's own entry; with a key registered
    // twice, one of the two would fail here.
    EXPECT_EQ(Find(e.description->key), &e);
  }
  EXPECT_EQ(registered, listed);
  EXPECT_EQ(Find("nothing"), nullptr);
}

// What a new engine must bring besides its code: a language table in the program's
// codes, its service addresses, and a test against a stub of its service.
TEST(RegistryTest, EveryDescriptionHasLanguagesEndpointsAndAStubTest) {
  const auto doc = nlohmann::json::parse(ReadText(kSource / "assets" / "default.json"));
  std::set<std::string> codes;
  for (const auto& option : doc["common"]["targetLanguages"]) codes.insert(option["value"]);
  for (const Engine& e : Registry()) {
    const config::Descriptor& d = *e.description;
    SCOPED_TRACE(d.key);
    EXPECT_TRUE(d.category == "translate" || d.category == "ai");
    EXPECT_TRUE(d.languages.contains("zh") && d.languages.contains("en"));
    for (const auto& [code, theirs] : d.languages) {
      EXPECT_TRUE(codes.contains(code)) << "not a code of the language lists: " << code;
      EXPECT_FALSE(theirs.empty()) << code;
    }
    ASSERT_FALSE(d.endpoints.empty());
    std::set<std::string> names;
    for (const auto& [name, address] : d.endpoints) {
      names.insert(name);
      EXPECT_TRUE(address.starts_with("https://") || address.starts_with("http://127.0.0.1"))
          << address;
      // The lookup takes a name alone, so engines that share an endpoint name must also give it
      // the same address.
      EXPECT_EQ(Endpoint(name), address);
    }
    for (const config::FormField& f : d.form) {
      if (!f.endpoint.empty()) {
        EXPECT_TRUE(names.contains(f.endpoint)) << f.name;
      }
    }
    const fs::path test =
        kSource / "tests" / "engines" / (d.test.empty() ? d.key + "_test.cpp" : d.test);
    // Only the text is searched: a key abc counts as named by the quoted word, engines::abc or
    // abc::.
    const std::string code = ReadText(test);
    const bool namesIt = code.find("\"" + d.key + "\"") != std::string::npos ||
                         code.find("engines::" + d.key) != std::string::npos ||
                         code.find(d.key + "::") != std::string::npos;
    EXPECT_TRUE(namesIt && code.find("StubServer") != std::string::npos)
        << test << " should ask the engine against a stub of its service";
  }
}

// The shipped document is written from the descriptions (scripts/gen/default_doc.py):
// an entry that lags behind its description shows the user a form the engine does
// not read.
TEST(RegistryTest, TheDefaultDocumentFollowsTheDescriptions) {
  const auto doc = nlohmann::json::parse(ReadText(kSource / "assets" / "default.json"));
  std::vector<std::string> names;
  for (const auto& entry : doc["transServices"]) {
    names.push_back(entry["name"]);
    const config::Descriptor* d = config::DescriptorOf(entry["name"].get<std::string>());
    ASSERT_NE(d, nullptr) << entry["name"];
    EXPECT_EQ(entry["label"], d->label);
    std::vector<std::string> members, fields;
    for (const auto& [member, value] : entry["form"].items()) members.push_back(member);
    for (const auto& f : entry["sections"]["form"]) fields.push_back(f["value"]);
    std::vector<std::string> described;
    for (const config::FormField& f : d->form) described.push_back(f.name);
    std::sort(described.begin(), described.end());  // the document's form is a map
    // An array keeps its own order, unlike the map's members, so a sorted copy is compared.
    // Comparing vectors rather than sets also catches a field listed twice.
    std::vector<std::string> sortedFields = fields;
    std::sort(sortedFields.begin(), sortedFields.end());
    EXPECT_EQ(members, described) << d->key;
    EXPECT_EQ(sortedFields, described) << d->key;
  }
  // Order counts here too, and an engine left out of the document shows up as a missing name.
  EXPECT_EQ(names, ListedKeys());
}

}  // namespace
}  // namespace vesk::engines
