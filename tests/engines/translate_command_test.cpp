// The command-line translation mode through the real configuration step and the
// real engines, against loopback stubs; only standard input and output are files.
#include "backend/services/translate_command/translate_command.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "backend/common/state.h"
#include "backend/config/store.h"
#include "backend/initial/config/config.h"
#include "engines/support/first_start.h"
#include "engines/support/stub_server.h"

namespace vesk::services {
namespace {

namespace fs = std::filesystem;
using test::StubServer;
using ::testing::HasSubstr;

// Reads back what was written through the same stream, hence the flush and the rewind first.
std::string Contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, f)) text.append(buf, n);
  return text;
}

// Binary mode, so that comparing two readings compares the exact bytes. A file that cannot be
// opened reads as "".
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class TranslateCommandTest : public ::testing::Test {
 protected:
  // The lines are a set because the tests don't depend on the order in which engines answer. Equal
  // lines would collapse into one.
  struct Run {
    int status;
    std::set<std::string> lines;
    std::string err;
  };
  // Runs the command on three temporary files in place of the standard streams; input is what it
  // finds on standard input.
  Run Translate(const TranslateCommand& c, const std::string& input = "") {
    std::FILE* in = std::tmpfile();
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    std::fputs(input.c_str(), in);
    std::rewind(in);
    // Braced initialisers are evaluated left to right, so the command has finished before its
    // error output is read.
    Run r{RunTranslateCommand(c, in, out, err), {}, Contents(err)};
    std::istringstream text(Contents(out));
    // An unescaped line break inside a translation would show up as an extra line and upset the
    // size checks.
    for (std::string line; std::getline(text, line);) r.lines.insert(line);
    std::fclose(in);
    std::fclose(out);
    std::fclose(err);
    return r;
  }

  fs::path ConfigFile() const {
    const std::string path = initial::GetPaths().configFilePath;
    return path.empty() ? fs::path() : fs::path(path);
  }

  // The test's name keeps tests of this fixture that run side by side out of each other's folders.
  // It is available here because the fixture is built while its test is current.
  test::FirstStart start_{
      "translate-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
      ::testing::UnitTest::GetInstance()->current_test_info()->name()};
  // These refer into start_, so they must stay below it.
  StubServer& google_ = start_.google;
  StubServer& broken_ = start_.broken;
};

TEST_F(TranslateCommandTest, FirstStartAsksEveryActiveEngineAndCreatesTheDocument) {
  // In the raw string, \n is a JSON escape, so the translation holds a real line break, which must
  // be printed as a backslash and an n. The second sentence has no "trans" and adds nothing.
  google_.Reply(200, R"({"sentences":[{"trans":"第一行\n第二行"},{"src":"hello"}]})");
  broken_.Reply(500, "down");
  const Run r = Translate({"hello", std::nullopt});
  // One engine that answers is enough for status 0, although the other two fail.
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.lines.size(), 3u) << r.err;
  EXPECT_TRUE(r.lines.contains("google\t第一行\\n第二行"));
  // The tab ends the engine's name, so a longer name with the same start would not match.
  for (const char* failed : {"deepl\t", "bing\t"}) {
    EXPECT_EQ(std::count_if(r.lines.begin(), r.lines.end(),
                            [&](const std::string& l) { return l.starts_with(failed); }),
              1)
        << failed;
  }
  ASSERT_EQ(google_.Count(), 1u);
  EXPECT_THAT(google_.Requests()[0].Query(), HasSubstr("q=hello"));
  EXPECT_TRUE(fs::exists(ConfigFile()));
}

TEST_F(TranslateCommandTest, ChosenEnginesStandardInputAndNoAnswer) {
  google_.Reply(500, "down");
  // First start writes the document; the second must leave it byte for byte.
  ASSERT_EQ(Translate({"x", "nosuch"}).status, 1);
  const std::string before = ReadFile(ConfigFile());
  // The time catches a rewrite with identical bytes, which comparing the contents would miss.
  const auto stamp = fs::last_write_time(ConfigFile());

  // "-" takes the text from standard input. The space after the comma is not part of the engine's
  // name.
  const Run r = Translate({"-", "google, nosuch"}, "from stdin\n");
  EXPECT_EQ(r.status, 1);
  ASSERT_EQ(r.lines.size(), 2u);
  EXPECT_TRUE(r.lines.contains("nosuch\terror：unknown engine"));
  // The first run named no real engine, so this request comes from the second.
  ASSERT_EQ(google_.Count(), 1u);
  // Ending in "stdin" shows that the final line break was dropped before sending.
  EXPECT_THAT(google_.Requests()[0].Query(), ::testing::EndsWith("&q=from+stdin"));
  EXPECT_EQ(ReadFile(ConfigFile()), before);
  EXPECT_EQ(fs::last_write_time(ConfigFile()), stamp);
  EXPECT_EQ(broken_.Count(), 0u);
}

TEST_F(TranslateCommandTest, NothingToTranslateIsAUsageError) {
  // An empty argument, and standard input holding just a line break, which leaves no text once
  // that is dropped. Both give 2, while a run whose engines all fail gives 1.
  for (const auto& [text, input] : {std::pair{"", ""}, std::pair{"-", "\n"}}) {
    const Run r = Translate({text, std::nullopt}, input);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.lines.empty());
  }
  EXPECT_EQ(google_.Count(), 0u);
}

TEST_F(TranslateCommandTest, ACredentialThatCannotBeUnsealedIsNeverSent) {
  ASSERT_EQ(Translate({"x", "nosuch"}).status, 1);  // writes the document
  // Replaces the engine's form in the written document with one whose key is marked as sealed but
  // can't be opened, then lets the next run load it.
  nlohmann::json doc = nlohmann::json::parse(ReadFile(ConfigFile()));
  for (auto& service : doc["transServices"])
    if (service["name"] == "deepl")
      service["form"] = {{"api", "free"}, {"key", "vesk-sealed:v2:x:AAAA"}};
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // command reads it.
  std::ofstream(ConfigFile(), std::ios::trunc) << doc.dump();

  const Run r = Translate({"hello", "deepl"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines, std::set<std::string>{"deepl\t凭据无法解密，请重新填写"}) << r.err;
  // All the DeepL endpoints lead to this stub, so zero requests means that nothing went out, not
  // even without the key.
  EXPECT_EQ(broken_.Count(), 0u);
}

TEST_F(TranslateCommandTest, DirectionFollowsTheSettingsOrTheOptions) {
  google_.Reply(200, R"({"sentences":[{"trans":"ok"}]})");
  // A command lists text, engines, source and target. The first two cases leave the languages to
  // the settings, and the third shows that given codes win, even over a text that is English
  // already.
  struct {
    TranslateCommand command;
    const char* query;
  } cases[] = {
      {{"good morning", "google"}, "sl=auto&tl=zh-CN"},
      {{"你好，世界", "google"}, "sl=auto&tl=en"},  // already in the target: second language
      {{"hello", "google", "ja", "en"}, "sl=ja&tl=en"},
  };
  for (const auto& c : cases) {
    const Run r = Translate(c.command);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_THAT(google_.Requests().back().Query(), HasSubstr(c.query)) << c.command.text;
  }
  const Run r = Translate({"hello", "google", std::nullopt, "xx"});
  EXPECT_EQ(r.status, 1);
  // The three requests are those of the loop above.
  EXPECT_EQ(google_.Count(), 3u);  // an unknown code is refused before anything is sent
}

TEST_F(TranslateCommandTest, AStreamingEnginePrintsItsWholeAnswer) {
  ASSERT_EQ(Translate({"x", "nosuch"}).status, 1);  // writes the document
  StubServer ollama;
  ollama.SetHandler([](const httplib::Request&, httplib::Response& res) {
    // Sends three JSON lines in one write: two fragments and a closing line with empty content.
    // sink.done() then ends the body properly.
    res.set_chunked_content_provider(
        "application/x-ndjson", [](std::size_t, httplib::DataSink& sink) {
          const std::string lines = R"({"message":{"content":"Guten"},"done":false})"
                                    "\n"
                                    R"({"message":{"content":" Tag"},"done":false})"
                                    "\n"
                                    R"({"message":{"content":""},"done":true})"
                                    "\n";
          sink.write(lines.data(), lines.size());
          sink.done();
          return true;
        });
  });
  // FirstStart sets no endpoint for this engine, so its address is changed in the document
  // instead.
  nlohmann::json doc = nlohmann::json::parse(ReadFile(ConfigFile()));
  for (auto& service : doc["transServices"])
    if (service["name"] == "ollama") service["form"]["url"] = ollama.Origin();
  std::ofstream(ConfigFile(), std::ios::trunc) << doc.dump();

  const Run r = Translate({"good day", "ollama", std::nullopt, "de"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The fragments are joined before printing, so the answer is one line and not one per fragment.
  EXPECT_EQ(r.lines, std::set<std::string>{"ollama\tGuten Tag"});
  ASSERT_EQ(ollama.Count(), 1u);
  EXPECT_EQ(ollama.Requests()[0].path, "/api/chat");
}

// An entry the user added runs on its engine under its own name, with its own form.
TEST_F(TranslateCommandTest, AnInstanceNameAsksItsEngine) {
  ASSERT_EQ(Translate({"x", "nosuch"}).status, 1);  // writes the document
  StubServer gateway;
  // The same kind of answer as server-sent events: one data event with the text, then the end
  // marker.
  gateway.SetHandler([](const httplib::Request&, httplib::Response& res) {
    res.set_content("data: {\"choices\":[{\"delta\":{\"content\":\"Guten Tag\"}}]}\n\ndata: [DONE]\n\n",
                    "text/event-stream");
  });
  nlohmann::json doc = nlohmann::json::parse(ReadFile(ConfigFile()));
  nlohmann::json instance;
  // Copies the default entry, so that the new one has all its fields and differs just where set
  // below.
  for (const auto& service : doc["transServices"])
    if (service["name"] == "openai") instance = service;
  ASSERT_FALSE(instance.is_null());
  instance["name"] = "deepseek";
  instance["engine"] = "openai";
  // update() overwrites these three keys and leaves the rest of the form alone. The engine adds
  // "/chat/completions" to the address, hence the path checked below.
  instance["form"].update({{"url", gateway.Origin() + "/v1"}, {"key", "sk-ds"}, {"model", "ds-chat"}});
  doc["transServices"].push_back(instance);
  std::ofstream(ConfigFile(), std::ios::trunc) << doc.dump();

  const Run r = Translate({"good day", "deepseek", std::nullopt, "de"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.lines, std::set<std::string>{"deepseek\tGuten Tag"});
  ASSERT_EQ(gateway.Count(), 1u);
  EXPECT_EQ(gateway.Requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(gateway.Requests()[0].Header("Authorization"), "Bearer sk-ds");
  EXPECT_EQ(nlohmann::json::parse(gateway.Requests()[0].body)["model"], "ds-chat");
}

// Standard input that never ends, and an engine that never finishes writing: the
// command still ends, with what it has.
TEST_F(TranslateCommandTest, StandardInputAndTheWholeRunAreBounded) {
  // One byte over the limit is refused as a usage error rather than cut to size.
  const Run big = Translate({"-"}, std::string(kMaxStandardInput + 1, 'x'));
  EXPECT_EQ(big.status, 2);
  EXPECT_THAT(big.err, HasSubstr("longer than"));

  ASSERT_EQ(Translate({"x", "nosuch"}).status, 1);  // writes the document
  StubServer ollama;
  std::atomic<bool> done{false};
  ollama.SetHandler([&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider(
        "application/x-ndjson", [&](std::size_t, httplib::DataSink& sink) {
          const std::string line = R"({"message":{"content":"Guten "},"done":false})"
                                   "\n";
          // A fragment every 100 ms, 300 at most, makes about 30 seconds, far beyond the limit set
          // below. A failed write means the client has gone.
          for (int i = 0; i < 300 && !done; ++i) {
            if (!sink.write(line.data(), line.size())) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
          }
          // Returning false without sink.done() leaves the answer unfinished.
          return false;
        });
  });
  nlohmann::json doc = nlohmann::json::parse(ReadFile(ConfigFile()));
  for (auto& service : doc["transServices"])
    if (service["name"] == "ollama") service["form"]["url"] = ollama.Origin();
  std::ofstream(ConfigFile(), std::ios::trunc) << doc.dump();

  TranslateCommand slow{"good day", "ollama", std::nullopt, "de"};
  // Time for several fragments, but not for the whole answer. The message gives whole seconds, so
  // 1500 ms reads as 1.
  slow.limitMs = 1500;
  const Run r = Translate(slow);
  // Lets the stub's loop stop at its next check instead of running its 30 seconds.
  done = true;
  EXPECT_EQ(r.status, 1) << r.err;
  ASSERT_EQ(r.lines.size(), 1u);
  const std::string& line = *r.lines.begin();
  // At least two fragments must have been kept. The partial text and the error share one line, and
  // the status is still 1.
  EXPECT_EQ(line.rfind("ollama\tGuten Guten ", 0), 0u) << line;
  EXPECT_THAT(line, HasSubstr("error：1 秒内没有答完"));
}

TEST(OneLineTest, LineBreaksBecomeBackslashN) {
  // "\r\n" counts as one break, and a lone "\r" is a break too.
  EXPECT_EQ(OneLine("a\nb\r\nc\rd"), "a\\nb\\nc\\nd");
  // A tab stays as it is, although the output also uses one after the engine's name.
  EXPECT_EQ(OneLine("tab\tstays"), "tab\tstays");
}

}  // namespace
}  // namespace vesk::services
