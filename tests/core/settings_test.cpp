/*
 * Follows the settings document from JSON text to the saved file and back. Decode and Update lay
 * JSON over a document, ToText writes it out, Save seals its credentials through the current
 * Protector, and ReadSettings opens them again. The save tests work in a temporary home, mostly
 * with a reversible protector so that the sealed text can be compared literally. The config file
 * path, the protector, the engine descriptions and the published document are shared by the whole
 * process, so a test has to set those it relies on before it saves or reads. The last test has
 * threads read and modify the published document at the same time.
 */
#include "backend/config/settings.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "backend/common/native.h"
#include "backend/config/descriptor.h"
#include "backend/config/store.h"
#include "backend/crypto/crypto.h"
#include "backend/pkg/secret/secret.h"
#include "core/support/temp_home.h"

using nlohmann::json;
using vesk::config::SettingsForm;

namespace {

// Reversible, recognisable sealing so tests can read what was written: "v2:<place>:R<reversed>"
// opens only at its place, the older "R<reversed>" anywhere.
class FakeProtector : public vesk::secret::Protector {
 public:
  // Example: "app" sealed for "baidu.id" becomes "vesk-sealed:v2:baidu.id:Rppa". The place stays
  // readable in the result, so a test can see which field a value was sealed for.
  vesk::Result<std::string> Protect(const std::string& plain, const std::string& place) override {
    return std::string(vesk::secret::kMarker) + "v2:" + place + ":R" +
           std::string(plain.rbegin(), plain.rend());
  }
  // The marker is cut off by its length without being compared, so the argument must begin with
  // it.
  vesk::Result<std::string> Unprotect(const std::string& sealed,
                                      const std::string& place) override {
    std::string body = sealed.substr(std::strlen(vesk::secret::kMarker));
    const std::string placed = "v2:" + place + ":";
    // The value's own place is tried first. Any other "v2:" value is then refused by name, and
    // what remains is taken as the older form without a place.
    if (body.starts_with(placed)) {
      body.erase(0, placed.size());
    } else if (body.starts_with("v2:")) {
      return vesk::Error("sealed for another place");
    }
    if (body.empty() || body[0] != 'R') return vesk::Error("bad seal");
    // In reverse order the leading R comes last, so stopping one short of rend() drops it: "Rppa"
    // gives "app".
    return std::string(body.rbegin(), body.rend() - 1);
  }
};

// The values are chosen for the tests below: customCursor has keys 9 and 10 to show text ordering,
// google has a state and a form entry that baidu lacks, and baidu has the id and key that get
// sealed. Changing one of them alters expected strings in several tests.
SettingsForm Sample() {
  SettingsForm doc;
  EXPECT_FALSE(doc.Decode(R"({
    "meta":{"version":"3.0.0","name":"n"},
    "common":{"theme":"light","autoBoot":true,"customCursor":{"9":{"1":{"a":true}},"10":{}}},
    "windowProperty":{"size":{"width":300,"height":620},"activeEngines":["google","deepl"]},
    "transServices":[
      {"name":"google","label":"G","state":true,"form":{"a":"1"}},
      {"name":"baidu","label":"B","form":{"id":"app","key":"k","domain":""}}],
    "ttsServices":[{"name":"youdao","content":""},{"name":"x","content":"c"}],
    "hotkey":{"translate":"Ctrl+Shift+P","sections":[{"label":"l","value":"translate"}]}})"));
  return doc;
}

}  // namespace

TEST(TextForm, CompactOrderedEscapedAndNullForAbsent) {
  // A document that was never filled still writes its meta and hotkey members as empty texts,
  // while absent sections and lists become null.
  SettingsForm empty;
  EXPECT_EQ(
      empty.ToText(),
      R"({"meta":{"name":"","version":"","latestVersion":"","description":"","updatedAt":"","checkedAt":""},)"
      R"("common":null,"windowProperty":null,"transServices":null,"ttsServices":null,)"
      R"("ocrServices":null,"hotkey":{"translate":"","ocrTranslate":"","ocr":"","screen":"","showWindow":"","runPause":"","pronounce":"","sections":null}})");

  SettingsForm doc = Sample();
  doc.common->naiveString = "<b>&</b>\n";
  std::string text = doc.ToText();
  // No value in the sample contains a space, so one found here could only come from formatting.
  EXPECT_EQ(text.find(' '), std::string::npos);
  EXPECT_NE(text.find(R"("naiveString":"\u003cb\u003e\u0026\u003c/b\u003e\n")"), std::string::npos);
  // Integer keys sort as decimal texts: 10 before 9.
  EXPECT_NE(text.find(R"("customCursor":{"10":{},"9":{"1":{"a":true}}})"), std::string::npos);
  // Common members in their written order.
  auto pos = [&](const char* k) { return text.find(std::string("\"") + k + "\":"); };
  // The search text includes the quotes and the colon, so "theme" can't match inside "themeList".
  EXPECT_LT(pos("autoBoot"), pos("autoCopy"));
  EXPECT_LT(pos("theme"), pos("themeList"));
  EXPECT_LT(pos("levitatedToolsSelected"), pos("hcArea"));
  EXPECT_LT(pos("customCursor"), pos("srcLang"));
  EXPECT_LT(pos("sourceLanguages"), pos("targetLanguages"));
  // Speech entries drop an empty content; translation entries always carry it.
  EXPECT_NE(
      text.find(R"({"name":"youdao","label":"","state":false,"source":"","logo":"","form":null)"),
      std::string::npos);
  EXPECT_NE(text.find(R"("logo":"","content":"c","form":null)"), std::string::npos);
  EXPECT_NE(text.find(R"("label":"G","logo":"","content":"","check":"")"), std::string::npos);
  // The text form reads back to the same document.
  SettingsForm again;
  // Decoding into a fresh document shows that the text alone carries everything ToText writes.
  EXPECT_FALSE(again.Decode(text));
  EXPECT_EQ(again.ToText(), text);
}

// Each case lays one JSON map over a fresh Sample, so no case sees the changes of another.
TEST(Overlay, RulesAppliedMemberByMember) {
  struct Case {
    const char* name;
    json map;
    std::function<void(const SettingsForm&)> check;
    // Says only whether Update reports an error. The check runs either way, because a mismatch in
    // one member doesn't undo the others.
    bool wantError;
  };
  std::vector<Case> cases = {
      {"section name ignored; absent members kept",
       {{"common", {{"theme", "dark"}}}},
       [](const SettingsForm& d) {
         EXPECT_EQ(d.common->theme, "dark");
         EXPECT_TRUE(d.common->autoBoot);
         EXPECT_EQ(d.hotkey.translate, "Ctrl+Shift+P");
       },
       false},
      {"map gains entries and keeps the rest",
       {{"windowProperty", {{"size", {{"width", 500}}}}}},
       [](const SettingsForm& d) {
         // The sample's size is 300 by 620. Only width is in the map, so height must keep 620.
         EXPECT_EQ(d.windowProperty->size->at("width"), 500);
         EXPECT_EQ(d.windowProperty->size->at("height"), 620);
       },
       false},
      {"wrong kind leaves member, applies the rest, reports",
       {{"common", {{"autoBoot", 1}, {"theme", "dark"}}}},
       [](const SettingsForm& d) {
         // The number 1 is not taken as true: autoBoot keeps the sample's value, while theme,
         // which comes after it, is still applied.
         EXPECT_TRUE(d.common->autoBoot);
         EXPECT_EQ(d.common->theme, "dark");
       },
       true},
      {"null removes a section",
       {{"common", nullptr}},
       [](const SettingsForm& d) { EXPECT_FALSE(d.common.has_value()); },
       false},
      {"null on a text changes nothing",
       {{"meta", {{"version", nullptr}}}},
       [](const SettingsForm& d) { EXPECT_EQ(d.meta.version, "3.0.0"); },
       false},
      {"unknown keys dropped",
       {{"proxy", {{"enable", true}}}, {"windowProperty", {{"fontSize", 15}}}},
       [](const SettingsForm& d) {
         EXPECT_EQ(d.ToText().find("fontSize"), std::string::npos);
         // Parsed rather than searched as text, so that only a top-level member counts.
         EXPECT_FALSE(json::parse(d.ToText()).contains("proxy")) << "no top-level section";
       },
       false},
      {"swapped engines decode onto the records at those positions",
       {{"transServices",
         json::array({{{"name", "baidu"}, {"label", "B"}, {"form", {{"id", "app"}}}},
                      {{"name", "google"}, {"label", "G"}}})}},
       [](const SettingsForm& d) {
         // List entries are merged by position, not by name. Position 0 held google with state
         // true and form {"a":"1"}; baidu's entry is laid over it, giving the form both "a" and
         // "id". Position 1 becomes google but keeps baidu's old key "k".
         const auto& s = *d.transServices;
         // Has to stop the check on a wrong size, since the lines below index both entries.
         ASSERT_EQ(s.size(), 2u);
         EXPECT_EQ(s[0].name, "baidu");
         EXPECT_TRUE(s[0].state);             // kept from google's old record
         EXPECT_EQ(s[0].form->at("a"), "1");  // form entry of the old record survives
         EXPECT_EQ(s[0].form->at("id"), "app");
         EXPECT_EQ(s[1].name, "google");
         EXPECT_EQ(s[1].form->at("key"), "k");
       },
       false},
      {"empty array empties; shorter array truncates",
       {{"windowProperty", {{"activeEngines", json::array()}}},
        {"ttsServices", json::array({{{"label", "L"}}})}},
       [](const SettingsForm& d) {
         EXPECT_TRUE(d.windowProperty->activeEngines->empty());
         ASSERT_EQ(d.ttsServices->size(), 1u);
         // The map gives only a label, so the name left at position 0 is youdao's; the second
         // entry, "x", is cut off.
         EXPECT_EQ((*d.ttsServices)[0].name, "youdao");
         EXPECT_EQ((*d.ttsServices)[0].label, "L");
       },
       false},
      {"absent section is created",
       {{"windowProperty", nullptr}},
       [](const SettingsForm& d) { EXPECT_FALSE(d.windowProperty.has_value()); },
       false},
      {"float where an integer is expected is a mismatch",
       {{"windowProperty", {{"size", {{"width", 1.5}}}}}},
       [](const SettingsForm& d) { EXPECT_EQ(d.windowProperty->size->at("width"), 300); },
       true},
      {"a non-integer customCursor key is a mismatch, others apply",
       {{"common", {{"customCursor", {{"x", json::object()}, {"7", json::object()}}}}}},
       [](const SettingsForm& d) { EXPECT_EQ(d.common->customCursor->count(7), 1u); },
       true},
  };
  for (const auto& c : cases) {
    // Adds the case name to failures raised inside the check functions, which don't know it
    // themselves.
    SCOPED_TRACE(c.name);
    SettingsForm doc = Sample();
    vesk::Error err = doc.Update(c.map);
    // An Error converts to true when something went wrong, so it can be compared with wantError
    // directly.
    EXPECT_EQ(static_cast<bool>(err), c.wantError) << err.message();
    c.check(doc);
  }
}

TEST(Overlay, FirstMismatchReportedAndInvalidTextChangesNothing) {
  SettingsForm doc = Sample();
  // autoBoot is the one reported although autoCopy is listed first here: a nlohmann::json object
  // keeps its keys sorted, and the document also writes autoBoot before autoCopy.
  vesk::Error err = doc.Update({{"common", {{"autoCopy", "yes"}, {"autoBoot", 3}}}});
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("common.autoBoot"), std::string::npos) << err.message();

  std::string before = doc.ToText();
  // A cut-off object, bytes that are not UTF-8, an array at the top level and a broken literal.
  // Unlike a mismatch in a single member, which lets the rest apply, these must leave the whole
  // document as it was.
  for (const char* bad : {"{\"meta\":", "\xff\xfe{}", "[1,2]", "{\"common\": tru}"}) {
    EXPECT_TRUE(doc.Decode(bad)) << bad;
    EXPECT_EQ(doc.ToText(), before) << bad;
  }
  // A hundred thousand open brackets must end in an ordinary error, not in exhausting the stack
  // through recursion.
  std::string deep(100000, '[');
  EXPECT_TRUE(doc.Decode("{\"transServices\":[{\"sections\":{\"x\":" + deep + "}}]}"));
  EXPECT_EQ(doc.ToText(), before);
}

TEST(Sections, SetGetAndAccessors) {
  SettingsForm doc = Sample();
  // Set works like Update but on one section, so the map starts with the section's own members. A
  // false Error means success.
  EXPECT_FALSE(doc.hotkey.Set({{"translate", "Alt+T"}}));
  EXPECT_EQ(doc.hotkey.translate, "Alt+T");
  // The text "no" is not a boolean, so Set reports it and pinState stays false, as the text below
  // shows.
  EXPECT_TRUE(doc.windowProperty->Set({{"pinState", "no"}}));
  auto [text, err] = doc.windowProperty->Get();
  EXPECT_FALSE(err);
  // rfind with position 0 can match only at the start, which makes this a prefix test. The size
  // map is written in key order, height before width.
  EXPECT_EQ(
      text.rfind(
          R"({"pinState":false,"listenState":false,"inputSourceText":"","size":{"height":620,"width":300})",
          0),
      0u);
  EXPECT_EQ(doc.GetActiveEngines(), (std::vector<std::string>{"google", "deepl"}));
  doc.SetListenState(true);
  EXPECT_TRUE(doc.GetListenState());
  SettingsForm empty;
  // With no windowProperty section the accessors answer with an empty list and false instead of
  // failing.
  EXPECT_TRUE(empty.GetActiveEngines().empty());
  EXPECT_FALSE(empty.GetListenState());
}

TEST(ServiceView, FormLabelNameAndEmptyEntry) {
  // ServiceFor looks names up in the published document, so the sample has to be published first.
  vesk::config::Publish(Sample());
  auto svc = vesk::config::ServiceFor("baidu");
  EXPECT_EQ(svc.FormValue("id"), "app");
  EXPECT_EQ(svc.FormValue("missing"), "");
  EXPECT_EQ(svc.GetLabel().value, "B");
  EXPECT_EQ(svc.GetName().value, "baidu");
  auto none = vesk::config::ServiceFor("Baidu");  // names are case-sensitive
  EXPECT_TRUE(none.GetForm().empty());
  EXPECT_EQ(none.GetName().value, "");
  // The published document outlives the test, so an empty one is put in place of the sample.
  vesk::config::Publish(SettingsForm());
}

TEST(Save, AtomicUserOnlyAndCredentialsSealed) {
  vesk::testing::TempHome home;
  FakeProtector fake;
  // Declared after fake and therefore destroyed before it, so the replacement ends while its
  // protector still exists. The other tests keep the same order.
  vesk::native::Replacement<vesk::secret::Protector> replaced(fake);
  auto path = home.path() / "configV3.json";
  home.Write(path, std::string(100000, 'x'));  // a longer previous file is fully replaced
  vesk::config::SetConfigFilePath(path.string());

  SettingsForm doc = Sample();
  ASSERT_FALSE(doc.Save());
  std::string written = home.Read(path);
  EXPECT_EQ(written.find("\"key\":\"k\""), std::string::npos);
  // "app" and "k" appear reversed, each with its own engine and field name as the place.
  EXPECT_NE(
      written.find(R"("id":"vesk-sealed:v2:baidu.id:Rppa","key":"vesk-sealed:v2:baidu.key:Rk")"),
      std::string::npos)
      << written;
  EXPECT_EQ(doc.transServices->at(1).form->at("key"), "k");  // memory unchanged
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask keeps only the permission bits; 0600 lets the owner read and write and gives others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto [read, err] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(read);
  EXPECT_FALSE(err);
  EXPECT_EQ(read->ToText(), doc.ToText());  // sealed values read back plain

  // A save that cannot complete leaves the old file as it was.
  vesk::config::SetConfigFilePath((home.path() / "missing-dir" / "c.json").string());
  // The parent directory doesn't exist, so the new file can't be created there and Save must
  // return an error.
  EXPECT_TRUE(doc.Save());
  EXPECT_EQ(home.Read(path), written);
}

// The key place unusable (a keyring that is locked, a key file of another user):
// the document is still saved, a credential is never written in clear, and the
// note says what happened to each.
TEST(Save, CredentialsThatCannotBeSealedNeverStopTheSave) {
  vesk::testing::TempHome home;
  // Only Protect fails. Unprotect is inherited, so values that are already sealed can still be
  // opened.
  struct Refusing : FakeProtector {
    vesk::Result<std::string> Protect(const std::string&, const std::string&) override {
      return vesk::Error("the key place is not usable");
    }
  } refusing;
  vesk::native::Replacement<vesk::secret::Protector> replaced(refusing);
  auto path = home.path() / "configV3.json";
  // The file holds baidu's id sealed from an earlier run; its key was never saved.
  home.Write(path, R"({"transServices":[{"name":"baidu","form":{"id":"vesk-sealed:v2:baidu.id:Rdlo"}}]})");
  vesk::config::SetConfigFilePath(path.string());

  SettingsForm doc = Sample();
  doc.common->theme = "dark";
  std::string note;
  // Save itself succeeds; what happened to the credentials is told only through the note.
  ASSERT_FALSE(doc.Save(&note));
  const std::string written = home.Read(path);
  EXPECT_NE(written.find(R"("theme":"dark")"), std::string::npos) << written;
  // Memory holds "app" for the id, but it can't be sealed, so the sealed text already in the file
  // stays. It opens to "old", the previous value.
  EXPECT_NE(written.find(R"("id":"vesk-sealed:v2:baidu.id:Rdlo")"), std::string::npos) << written;
  // The file has no earlier key to fall back on, so an empty text is written instead of "k".
  EXPECT_NE(written.find(R"("key":"")"), std::string::npos) << written;
  EXPECT_EQ(written.find(R"("key":"k")"), std::string::npos) << "a credential in clear";
  EXPECT_NE(note.find("the key place is not usable"), std::string::npos) << note;
  // The note names each field by its place: baidu.id under "the last saved value was kept", and
  // baidu.key under "not saved, has to be filled in again at the next start".
  EXPECT_NE(note.find("保留了上次保存的值：baidu.id"), std::string::npos) << note;
  EXPECT_NE(note.find("没有保存，下次启动需重新填写：baidu.key"), std::string::npos) << note;
}

TEST(Save, ValuesOpenOnlyInTheirOwnFieldAndOlderOnesAreSealedAgain) {
  vesk::testing::TempHome home;
  FakeProtector fake;
  vesk::native::Replacement<vesk::secret::Protector> replaced(fake);
  auto path = home.path() / "configV3.json";
  // baidu's key sealed before places existed; its id copied into deepl's key.
  home.Write(path, R"({"transServices":[
    {"name":"baidu","form":{"id":"vesk-sealed:v2:baidu.id:Rppa","key":"vesk-sealed:Rk"}},
    {"name":"deepl","form":{"key":"vesk-sealed:v2:baidu.id:Rppa"}}]})");
  auto [read, err] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(read);
  EXPECT_EQ(read->transServices->at(0).form->at("id"), "app");
  EXPECT_EQ(read->transServices->at(0).form->at("key"), "k");
  // A value sealed for baidu.id doesn't open as deepl.key. It stays in the document in its sealed
  // form, so the copy reveals nothing.
  EXPECT_EQ(read->transServices->at(1).form->at("key"), "vesk-sealed:v2:baidu.id:Rppa");

  vesk::config::SetConfigFilePath(path.string());
  ASSERT_FALSE(read->Save());
  const std::string written = home.Read(path);
  // The older "vesk-sealed:Rk" was opened to "k" on reading, and saving sealed it anew, this time
  // with its place.
  EXPECT_NE(written.find(R"("key":"vesk-sealed:v2:baidu.key:Rk")"), std::string::npos) << written;
}

// Sealing follows the engine's description, whatever the member is called; an entry
// no engine describes seals what its own form shows as a password.
TEST(Save, MembersMarkedSecretAreSealedWhateverTheirName) {
  vesk::testing::TempHome home;
  FakeProtector fake;
  vesk::native::Replacement<vesk::secret::Protector> replaced(fake);
  // For this engine apiKey is secret and key is not, the reverse of what the names alone would
  // suggest.
  vesk::config::SetDescriptionsForTesting({R"({"key":"newai","category":"ai","form":[
    {"name":"apiKey","secret":true},{"name":"key"},{"name":"model"}]})"});
  auto path = home.path() / "configV3.json";
  // An older file: "key" was sealed by name then, and still opens.
  home.Write(path, R"({"transServices":[
    {"name":"newai","form":{"apiKey":"abc","key":"vesk-sealed:v2:newai.key:Rdlo","model":"m"}},
    {"name":"custom","form":{"pass":"pw","key":"visible"},
     "sections":{"form":[{"value":"pass","type":"input-pwd"},{"value":"key","type":"input-text"}]}}]})");
  auto [read, err] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(read);
  // "Rdlo" opens to "old" although the description doesn't mark this member secret: reading goes
  // by the marker on the value, not by the description.
  EXPECT_EQ(read->transServices->at(0).form->at("key"), "old");

  vesk::config::SetConfigFilePath(path.string());
  ASSERT_FALSE(read->Save());
  const std::string written = home.Read(path);
  // Reset before the checks, so that a failing one can't leave the test description behind. The
  // second read below thus runs without it and still opens the sealed values.
  vesk::config::SetDescriptionsForTesting({});
  // newai's key is now written in clear because its description doesn't mark it. custom has no
  // description, so its own form decides: pass is an input-pwd and gets sealed, key is an
  // input-text and stays visible.
  for (const char* want :
       {R"("apiKey":"vesk-sealed:v2:newai.apiKey:Rcba")", R"("key":"old")", R"("model":"m")",
        R"("pass":"vesk-sealed:v2:custom.pass:Rwp")", R"("key":"visible")"})
    EXPECT_NE(written.find(want), std::string::npos) << want << " in " << written;
  auto [again, err2] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transServices->at(0).form->at("apiKey"), "abc");
  EXPECT_EQ(again->transServices->at(1).form->at("pass"), "pw");
}

// An entry that is an instance of an engine seals what that engine marks secret,
// under its own name; taken out of the document, its key leaves the file with it.
TEST(Save, InstancesSealTheirEnginesSecretsUnderTheirOwnName) {
  vesk::testing::TempHome home;
  FakeProtector fake;
  vesk::native::Replacement<vesk::secret::Protector> replaced(fake);
  // Only newai is described; corp has to find its secret member through its "engine" value.
  vesk::config::SetDescriptionsForTesting({R"({"key":"newai","category":"ai","form":[
    {"name":"key","secret":true},{"name":"model"}]})"});
  auto path = home.path() / "configV3.json";
  home.Write(path, R"({"transServices":[
    {"name":"newai","form":{"key":"own","model":"a"}},
    {"name":"corp","engine":"newai","form":{"key":"abc","model":"m"}}]})");
  auto [read, err] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(read);
  vesk::config::SetConfigFilePath(path.string());
  ASSERT_FALSE(read->Save());
  std::string written = home.Read(path);
  // The entry without an engine goes straight from name to state, with no empty engine member.
  // Both keys follow newai's description but carry their own entry's name as the place: newai.key
  // for "own" and corp.key for "abc".
  for (const char* want : {R"("name":"newai","state")", R"("key":"vesk-sealed:v2:newai.key:Rnwo")",
                           R"("name":"corp","engine":"newai")",
                           R"("key":"vesk-sealed:v2:corp.key:Rcba","model":"m")"})
    EXPECT_NE(written.find(want), std::string::npos) << want << " in " << written;
  auto [again, err2] = vesk::config::ReadSettings(path.string());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->transServices->at(1).form->at("key"), "abc");
  EXPECT_EQ(again->transServices->at(1).EngineKey(), "newai");

  // corp is the last entry, so this removes it with its form. Both its name and its sealed key
  // must then be gone from the file, which shows that Save doesn't carry over old values of
  // entries that no longer exist.
  again->transServices->pop_back();
  ASSERT_FALSE(again->Save());
  written = home.Read(path);
  vesk::config::SetDescriptionsForTesting({});
  EXPECT_EQ(written.find("corp"), std::string::npos) << written;
  EXPECT_EQ(written.find("Rcba"), std::string::npos) << written;
}

namespace {

// The key file's path under TempHome and a value sealed the way older versions did
// (AES-256-GCM, no associated data), so that reading them can be checked.
std::filesystem::path KeyFile(const vesk::testing::TempHome& home) {
  return home.path() / ".local/share/vesk-translator/settings.key";
}

// Lays the value out as a 12-byte nonce, the ciphertext and a 16-byte tag, then encodes it as
// Base64 behind the marker. The key must hold 32 bytes, because the cipher reads that many from
// its pointer.
std::string LegacySeal(const std::string& key, const std::string& plain) {
  unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string raw(reinterpret_cast<char*>(nonce), 12);
  // GCM ciphertext is as long as the plaintext, so "old-secret" needs 12 + 10 + 16 = 38 bytes.
  // Resizing may move the buffer, so the pointer is taken only afterwards.
  raw.resize(12 + plain.size() + 16);
  auto* out = reinterpret_cast<unsigned char*>(raw.data());
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr,
                     reinterpret_cast<const unsigned char*>(key.data()), nonce);
  EVP_EncryptUpdate(ctx, out + 12, &len, reinterpret_cast<const unsigned char*>(plain.data()),
                    static_cast<int>(plain.size()));
  // In GCM this step adds no bytes and sets len to 0, which is why the tag's position is worked
  // out from the plaintext size. The tag can be fetched only after it.
  EVP_EncryptFinal_ex(ctx, out + 12 + len, &len);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, out + 12 + plain.size());
  EVP_CIPHER_CTX_free(ctx);
  return std::string(vesk::secret::kMarker) + vesk::crypto::Base64Encode(raw);
}

// Hides the session bus for the length of a scope, so that the real protector works with the key
// file under the temporary home rather than the user's keyring.
class NoSessionBus {
 public:
  NoSessionBus() {
    // The address is copied before unsetenv, since the pointer from getenv need not stay valid
    // after it. If the variable was unset or empty, bus_ stays empty and the destructor restores
    // nothing.
    if (const char* b = getenv("DBUS_SESSION_BUS_ADDRESS")) bus_ = b;
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  ~NoSessionBus() {
    if (!bus_.empty()) setenv("DBUS_SESSION_BUS_ADDRESS", bus_.c_str(), 1);
  }

 private:
  std::string bus_;
};

}  // namespace

TEST(Save, RealProtectorBindsValuesToTheirPlace) {
  vesk::testing::TempHome home;
  NoSessionBus noBus;
  auto p = vesk::secret::NewNative();
  auto sealed = p->Protect("s3cret-值", "baidu.key");
  ASSERT_TRUE(sealed) << sealed.err.message();
  EXPECT_TRUE(sealed.value.starts_with("vesk-sealed:v2:")) << sealed.value;
  EXPECT_EQ(sealed.value.find("s3cret"), std::string::npos);
  auto plain = p->Unprotect(sealed.value, "baidu.key");
  ASSERT_TRUE(plain) << plain.err.message();
  EXPECT_EQ(plain.value, "s3cret-值");
  // The place is part of what is checked on opening, so another engine, another field and an empty
  // place are all refused.
  for (const char* elsewhere : {"deepl.key", "baidu.id", ""})
    EXPECT_FALSE(p->Unprotect(sealed.value, elsewhere)) << elsewhere;
  std::string tampered = sealed.value;
  // Writes A, or B where an A already stands, so the character is certain to change.
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(p->Unprotect(tampered, "baidu.key"));
  // A fresh start reads the same key from the file.
  auto again = vesk::secret::NewNative()->Unprotect(sealed.value, "baidu.key");
  ASSERT_TRUE(again) << again.err.message();
}

TEST(Save, RealProtectorNeverReplacesAKeyAndTriesEveryKnownOne) {
  vesk::testing::TempHome home;
  NoSessionBus noBus;
  // Repeated bytes make two keys of the required 32 bytes that are easy to tell apart.
  const std::string oldKey(32, '\x5a');
  const std::string legacy = LegacySeal(oldKey, "old-secret");

  // The key store cannot be read for now: nothing is sealed, and nothing put in its place.
  std::filesystem::create_directories(KeyFile(home).parent_path());
  // The link's target directory doesn't exist, so the key file has an entry that can't be read.
  // That differs from having no key file at all, where a new key may be made.
  std::filesystem::create_symlink(home.path() / "unmounted" / "settings.key", KeyFile(home));
  EXPECT_FALSE(vesk::secret::NewNative()->Protect("new", "vesk.key"));
  // is_symlink looks at the link itself, so this fails if a new key file has taken its place.
  EXPECT_TRUE(std::filesystem::is_symlink(KeyFile(home)));
  std::filesystem::remove(KeyFile(home));

  // A newer key in front of the old one: values sealed by either still open.
  home.Write(KeyFile(home), vesk::crypto::Base64Encode(oldKey) + "\n");
  // Only the old key is in the file at this point, so byOld is sealed with it.
  auto first = vesk::secret::NewNative();
  auto byOld = first->Protect("by-old", "vesk.key");
  ASSERT_TRUE(byOld);
  const std::string newKey(32, '\x33');
  home.Write(KeyFile(home),
             vesk::crypto::Base64Encode(newKey) + "\n" + vesk::crypto::Base64Encode(oldKey) + "\n");
  // A new protector stands for a fresh start with the changed file; the new key, being first, is
  // the one it seals with.
  auto p = vesk::secret::NewNative();
  auto byNew = p->Protect("by-new", "vesk.key");
  ASSERT_TRUE(byNew);
  // "vesk-sealed:v2:" takes 15 of the 32 characters and is the same in both, so the difference
  // lies in the 17 that follow.
  EXPECT_NE(byNew.value.substr(0, 32), byOld.value.substr(0, 32));  // each names its key
  struct Case {
    std::string sealed, want;
  };
  // The legacy value names neither a key nor a place. It was sealed with the second key in the
  // file, so opening it has to go on after the first key fails.
  for (const Case& c :
       {Case{byOld.value, "by-old"}, Case{byNew.value, "by-new"}, Case{legacy, "old-secret"}}) {
    auto plain = p->Unprotect(c.sealed, "vesk.key");
    ASSERT_TRUE(plain) << c.want << ": " << plain.err.message();
    EXPECT_EQ(plain.value, c.want);
  }
  // Sealing added no key and changed none.
  EXPECT_EQ(home.Read(KeyFile(home)),
            vesk::crypto::Base64Encode(newKey) + "\n" + vesk::crypto::Base64Encode(oldKey) + "\n");
}

TEST(Store, ReadersNeverSeeAHalfReplacedSection) {
  // The sample's 300 by 620 would break the readers' rule that height is twice the width, so the
  // width is set to 310 before any reader starts.
  SettingsForm base = Sample();
  (*base.windowProperty->size)["width"] = 310;
  vesk::config::Publish(base);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 4; ++r) {
    readers.emplace_back([&] {
      while (!stop) {
        // Both checks use one snapshot. Taking a second one could give a later document and mix
        // the values of two writes.
        auto snap = vesk::config::Snapshot();
        const auto& size = *snap->windowProperty->size;
        // Writers always set width and height together.
        if (size.at("width") * 2 != size.at("height")) ++bad;
        // The writers lay two entries over the two that exist, so any other count means a list was
        // seen half replaced.
        if (snap->transServices->size() != 2) ++bad;
      }
    });
  }
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 1; i < 2000; ++i) {
        // Writer 0 uses the even widths from 2 to 3998 and writer 1 the odd ones from 3 to 3999,
        // so the two never write the same size.
        int width = i * 2 + w;
        vesk::config::Modify([&](SettingsForm& d) {
          // Both sections change in a single Update inside Modify, so readers must see them
          // together. The Error it returns is handed on to Modify.
          return d.Update(
              {{"windowProperty", {{"size", {{"width", width}, {"height", width * 2}}}}},
               {"transServices", json::array({{{"label", "a"}}, {{"label", "b"}}})}});
        });
      }
    });
  }
  // The writers are joined before stop is set, so the readers keep checking until the last write
  // is done.
  for (auto& t : writers) t.join();
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_EQ(bad.load(), 0);
  vesk::config::Publish(SettingsForm());
}
