// The page's word book calls, through the method table with JSON arguments and
// answers, on a real book file.
#include "backend/wordbook_bridge.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace vesk {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class WordBookBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "vesk-wbbridge-XXXXXX").string();
    ASSERT_TRUE(mkdtemp(tmpl.data()));
    dir_ = tmpl;
    bridge_.AddTo(table_, [](shell::Handler h) { return h; });
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The answer as JSON; a failed call fails the test unless fail is set.
  json Call(const std::string& method, const json& args, bool fail = false) {
    auto r = table_.at(method)(args);
    if (fail) {
      EXPECT_FALSE(r) << method << " answered " << r.value;
      EXPECT_EQ(r.err.message().find("argument"), std::string::npos) << "refused for its shape";
      return nullptr;
    }
    EXPECT_TRUE(r) << method << ": " << r.err.message();
    return r ? json::parse(r.value) : json();
  }

  fs::path dir_;
  std::vector<std::string> notices_;
  WordBookBridge bridge_{[this] { return dir_.string(); },
                         [this](const std::string& n) { notices_.push_back(n); }};
  shell::MethodTable table_;
};

TEST_F(WordBookBridgeTest, StarFindUnstarAndUndo) {
  json card = {{"text", "nice weather"},
               {"engine", "bing"},
               {"result", "好天气"},
               {"direction", "en→zh"},
               {"app", "firefox"}};
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), 0);
  json id = Call("StarCard", json::array({card}));
  ASSERT_TRUE(id.is_number_integer());
  EXPECT_GT(id.get<int64_t>(), 0);
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), id);  // the card's star shows filled
  EXPECT_EQ(Call("StarCard", json::array({card})), id);         // no duplicate

  json page = Call("ListStars", {"天气", 0, 20});
  ASSERT_EQ(page["total"], 1);
  json saved = page["items"][0];
  EXPECT_EQ(saved["text"], "nice weather");
  EXPECT_EQ(saved["engine"], "bing");
  EXPECT_EQ(saved["result"], "好天气");
  EXPECT_EQ(saved["direction"], "en→zh");
  EXPECT_EQ(saved["app"], "firefox");
  EXPECT_GT(saved["time"].get<int64_t>(), 0);

  EXPECT_EQ(Call("UnstarCard", json::array({id})), nullptr);
  EXPECT_EQ(Call("FindStar", {"nice weather", "好天气"}), 0);
  // Undo puts back the entry as it was, its time included.
  ASSERT_TRUE(Call("StarCard", json::array({saved})).is_number_integer());
  EXPECT_EQ(Call("ListStars", {"", 0, 20})["items"][0]["time"], saved["time"]);
  EXPECT_EQ(Call("ListHistory", {"", 0, 20}), json({{"total", 0}, {"items", json::array()}}));
  EXPECT_EQ(Call("ClearHistory", json::array()), nullptr);
}

TEST_F(WordBookBridgeTest, BadCallsAndDamagedBook) {
  Call("StarCard", json::array({json{{"text", ""}, {"engine", "bing"}, {"result", "x"}}}), true);
  Call("StarCard", json::array({json{{"text", "only text"}}}), true);

  fs::path damaged = dir_ / "damaged";
  fs::create_directories(damaged);
  std::ofstream(damaged / "wordbook.db", std::ios::binary) << std::string(8192, '\x01');
  WordBookBridge fresh{[damaged] { return damaged.string(); },
                       [this](const std::string& n) { notices_.push_back(n); }};
  shell::MethodTable t;
  fresh.AddTo(t, [](shell::Handler h) { return h; });
  auto r = t.at("ListStars")(json{"", 0, 20});
  ASSERT_TRUE(r) << r.err.message();
  EXPECT_EQ(json::parse(r.value)["total"], 0);
  ASSERT_EQ(notices_.size(), 1u);
  EXPECT_NE(notices_[0].find("wordbook.db.broken-"), std::string::npos) << notices_[0];

  WordBookBridge nowhere{[] { return std::string(); }, nullptr};
  shell::MethodTable n;
  nowhere.AddTo(n, [](shell::Handler h) { return h; });
  EXPECT_FALSE(n.at("FindStar")(json{"a", "b"}));
}

}  // namespace
}  // namespace vesk
