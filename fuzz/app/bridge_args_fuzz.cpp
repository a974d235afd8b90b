// The page bridge's message and argument decoding: any text posted by the page is
// parsed, its arguments decoded into the declared types of the page calls, and
// answered. Every message with a usable id gets exactly one answer, and every
// script the bridge hands to the page is one well-formed call whose arguments
// are valid JSON. SetSettings runs the real overlay onto the settings document.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "backend/config/store.h"
#include "backend/shell/bridge.h"

namespace {

using namespace vesk;
using nlohmann::json;

// The page calls with their argument types (see App::Methods), and the window
// operations of the shell; bodies that do not reach the desktop or the network.
shell::MethodTable Table() {
  using shell::Bind;
  using S = std::string;
  shell::MethodTable t;
  auto none = [](auto&&...) {};
  t["CallTranslator"] = Bind<S, S>("CallTranslator", none);
  t["GetSettings"] = Bind<>("GetSettings", []() -> Result<shell::RawJson> {
    std::string text = config::Snapshot()->ToText();
    if (!json::accept(text)) std::abort();  // our own text form must be JSON
    return text;
  });
  t["SetSettings"] = Bind<S, json>("SetSettings", [](const S&, const json& map) {
    (void)config::Modify([&](config::SettingsForm& doc) {
      (void)doc.Update(map);
      return Error();
    });
  });
  t["SwitchListenState"] = Bind<bool>("SwitchListenState", none);
  t["RegisterHotkey"] = Bind<S, S>("RegisterHotkey", [](const S& n, const S&) {
    return n.empty() ? Error("empty") : Error();
  });
  t["SelectConfigFolder"] = Bind<>("SelectConfigFolder", [] { return S("/home/u"); });
  t["TTS"] = Bind<S>("TTS", [](const S& s) { return s; });
  // The update page's calls: a failed check is an error with its reason.
  t["CheckUpdate"] = Bind<>("CheckUpdate", [] { return Error("无法连接更新服务器"); });
  t["GetUpdateInfo"] = Bind<>("GetUpdateInfo", []() -> Result<shell::RawJson> {
    return shell::Encode(json{{"version", "3.1.0"}, {"isLatest", "false"}});
  });
  t["DownloadSoft"] = Bind<S>("DownloadSoft", [](const S& u) { return u; });
  t["InstallSoft"] = Bind<S>("InstallSoft", [](const S& p) { return p.empty() ? Error("no") : Error(); });
  // The word book's calls, with their argument types.
  using Ids = std::vector<std::int64_t>;
  t["StarCard"] = Bind<json>("StarCard", [](const json& card) -> Result<shell::RawJson> {
    if (!card.is_object()) return Error("word book: not a card");
    return shell::Encode(1);
  });
  t["UnstarCard"] = Bind<int>("UnstarCard", [](int id) { return id < 0 ? Error("no") : Error(); });
  t["RemoveStars"] = Bind<Ids>("RemoveStars", [](const Ids&) { return Error(); });
  t["FindStar"] = Bind<S, S>("FindStar", [](const S&, const S&) { return json(nullptr); });
  t["ListStars"] = Bind<S, int, int>("ListStars", [](const S& q, int, int) { return q.size(); });
  t["ListHistory"] = Bind<S, int, int>("ListHistory", [](const S& q, int, int) { return q; });
  t["RemoveHistory"] = Bind<Ids>("RemoveHistory", [](const Ids&) { return Error(); });
  t["ClearHistory"] = Bind<>("ClearHistory", [] { return Error(); });
  t["ExportBook"] = Bind<S, S, S>("ExportBook", [](const S&, const S&, const S& p) { return p; });
  t["ImportBook"] = Bind<S>("ImportBook", [](const S& p) -> Result<shell::RawJson> {
    if (p.empty()) return shell::Encode(nullptr);
    return shell::Encode(json{{"added", 0}, {"skipped", 0}, {"bad", 1}, {"firstBad", p}});
  });
  t["Window.SetSize"] = Bind<int, int>("Window.SetSize", none);
  t["Window.GetSize"] = Bind<>("Window.GetSize", [] { return json{{"w", 300}, {"h", 620}}; });
  return t;
}

constexpr std::string_view kResolve = "window.__vesk&&window.__vesk.resolve(";
constexpr std::string_view kDispatch = "window.__vesk&&window.__vesk.dispatch(";

// The script's arguments as a JSON array, or discarded when it is not one call.
json Arguments(const std::string& script, std::string_view prefix) {
  if (script.compare(0, prefix.size(), prefix) != 0 || script.size() < prefix.size() + 2 ||
      script.compare(script.size() - 2, 2, ");") != 0)
    return json(json::value_t::discarded);
  std::string inner = script.substr(prefix.size(), script.size() - prefix.size() - 2);
  return json::parse("[" + inner + "]", nullptr, false);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The bridge writes a diagnostic line per refused message; libFuzzer reports on stderr.
  if (!std::freopen("/dev/null", "w", stdout)) return 1;
  config::SettingsForm doc;
  (void)doc.Decode(R"({"meta":{"version":"3.0.0"},"common":{"theme":"light"},
    "windowProperty":{"activeEngines":["google"]},"transServices":[{"name":"google","form":{}}],
    "hotkey":{"translate":"Ctrl+P"}})");
  config::Publish(doc);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static shell::Bridge* bridge = new shell::Bridge(
      Table(), [](std::function<void()> job) { job(); }, [] {});
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  bridge->Emit("notice", json::array({"t", "m", "warning"}));
  bridge->OnMessage(message);
  // A message with a readable id is answered, even one the parser refused.
  const Result<shell::Call> parsed = shell::ParseCall(message);
  const bool answerable = parsed || !parsed.value.id.is_null();
  int answers = 0;
  for (const std::string& script : bridge->TakeScripts()) {
    if (script.compare(0, kResolve.size(), kResolve) == 0) {
      json args = Arguments(script, kResolve);
      if (args.is_discarded() || args.size() != 3 || !args[1].is_boolean()) std::abort();
      if (!args[1].get<bool>() && !args[2].is_string()) std::abort();  // errors are texts
      ++answers;
    } else {
      json args = Arguments(script, kDispatch);
      if (args.is_discarded() || args.size() != 2 || !args[0].is_string()) std::abort();
    }
  }
  if (answers != (answerable ? 1 : 0)) std::abort();
  bridge->Reset();
  return 0;
}
