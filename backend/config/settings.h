#pragma once
// The settings document: one record of six sections, its text form and the
// overlay decoding every reader uses. Member order below is the written order.
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "backend/common/error.h"

namespace vesk::config {

using StrMap = std::map<std::string, std::string>;
// A list of options: maps holding at least "label" and "value".
using Options = std::vector<StrMap>;
// Arrays, maps and sections that may be absent (written as null).
template <class T>
using Nullable = std::optional<T>;

struct Meta {
  std::string name, version, latestVersion, description, updatedAt, checkedAt;
  // Where to check for updates instead of the built-in address (self-hosted releases).
  std::string updateUrl;

  template <class V>
  void Visit(V& v) {
    v("name", name);
    v("version", version);
    v("latestVersion", latestVersion);
    v("description", description);
    v("updatedAt", updatedAt);
    v("checkedAt", checkedAt);
    v.OmitEmpty("updateUrl", updateUrl);
  }
};

using CustomCursor = std::map<int, std::map<int, std::map<std::string, bool>>>;

// The user's own proxy; while enabled it is used for every request instead of
// the system's.
struct ProxySetting {
  bool enable = false;
  std::string url;

  template <class V>
  void Visit(V& v) {
    v("enable", enable);
    v("url", url);
  }
};

struct Common {
  bool autoBoot = false;
  bool autoCopy = false;
  bool autoPronounce = false;
  bool autoOpenClose = false;
  bool autoAdaptation = false;
  std::string naiveString;
  std::string configFolder;
  std::string theme;
  Nullable<Options> themeList;
  // selection mode block
  std::string hcMode;
  Nullable<Options> hcModeList;
  Nullable<Options> levitatedTools;
  Nullable<std::vector<std::string>> levitatedToolsSelected;
  // selection area block
  std::string hcArea;
  Nullable<Options> hcAreaList;
  Nullable<Options> whiteList;
  Nullable<Options> blackList;
  // text cursor block
  std::string hcCursor;
  Nullable<Options> hcCursorList;
  Nullable<CustomCursor> customCursor;
  std::string srcLang;
  std::string tarLang;
  Nullable<Options> sourceLanguages;
  Nullable<Options> targetLanguages;
  // Where a text already written in the target language goes instead.
  std::string secondLang;
  // Closing the window hides it in the tray; null until the first start decides
  // (on when the desktop shows a tray).
  Nullable<bool> closeToTray;
  // The first close to the tray has told the user how to quit.
  bool trayNoticeShown = false;
  // A start at login (--hidden) stays in the tray; null until the first start
  // decides (on when the desktop shows a tray).
  Nullable<bool> startHidden;
  // The first start's line of hotkeys under the input box was closed.
  bool introDismissed = false;
  Nullable<ProxySetting> proxy;
  // Translated texts are kept in the word book's history, the newest historyLimit.
  bool saveHistory = true;
  int historyLimit = 1000;
  // The local HTTP API listens on this loopback port; 0: off.
  int httpApiPort = 0;
  // Web page origins allowed to call the HTTP API ("https://example.org"); none by default.
  Nullable<std::vector<std::string>> httpApiOrigins;
  // Pressing the copy key twice in quick succession translates what was copied.
  bool doubleCopy = false;
  // Seconds hidden in the tray before the window's view is released (0: at once,
  // -1: never).
  int releaseViewAfter = 60;

  template <class V>
  void Visit(V& v) {
    v("autoBoot", autoBoot);
    v("autoCopy", autoCopy);
    v("autoPronounce", autoPronounce);
    v("autoOpenClose", autoOpenClose);
    v("autoAdaptation", autoAdaptation);
    v("naiveString", naiveString);
    v("configFolder", configFolder);
    v("theme", theme);
    v("themeList", themeList);
    v("hcMode", hcMode);
    v("hcModeList", hcModeList);
    v("levitatedTools", levitatedTools);
    v("levitatedToolsSelected", levitatedToolsSelected);
    v("hcArea", hcArea);
    v("hcAreaList", hcAreaList);
    v("whiteList", whiteList);
    v("blackList", blackList);
    v("hcCursor", hcCursor);
    v("hcCursorList", hcCursorList);
    v("customCursor", customCursor);
    v("srcLang", srcLang);
    v("tarLang", tarLang);
    v("sourceLanguages", sourceLanguages);
    v("targetLanguages", targetLanguages);
    v("secondLang", secondLang);
    v("closeToTray", closeToTray);
    v("trayNoticeShown", trayNoticeShown);
    v("startHidden", startHidden);
    v("introDismissed", introDismissed);
    v("proxy", proxy);
    v("saveHistory", saveHistory);
    v("historyLimit", historyLimit);
    v("httpApiPort", httpApiPort);
    v("httpApiOrigins", httpApiOrigins);
    v("doubleCopy", doubleCopy);
    v("releaseViewAfter", releaseViewAfter);
  }

  Error Set(const nlohmann::json& map);
};

struct WindowPropertyS {
  bool pinState = false;
  bool listenState = false;
  std::string inputSourceText;
  Nullable<std::map<std::string, int>> size;
  Nullable<std::map<std::string, int>> position;
  Nullable<std::vector<std::string>> activeEngines;

  template <class V>
  void Visit(V& v) {
    v("pinState", pinState);
    v("listenState", listenState);
    v("inputSourceText", inputSourceText);
    v("size", size);
    v("position", position);
    v("activeEngines", activeEngines);
  }

  Error Set(const nlohmann::json& map);
  // The section in the text form.
  Result<std::string> Get() const;
};

using Sections = std::map<std::string, nlohmann::json>;

struct TransService {
  std::string name;
  // The engine this entry is an instance of; empty means the engine of its name.
  std::string engine;
  bool state = false;
  std::string source;
  std::string label;
  std::string logo;
  std::string content;
  std::string check;
  Nullable<StrMap> form;
  Nullable<Sections> sections;
  // A large model's other prompts besides translating: {"name", "prompt"} each.
  Nullable<std::vector<StrMap>> actions;

  template <class V>
  void Visit(V& v) {
    v("name", name);
    v.OmitEmpty("engine", engine);
    v("state", state);
    v("source", source);
    v("label", label);
    v("logo", logo);
    v("content", content);
    v("check", check);
    v("form", form);
    v("sections", sections);
    v.OmitEmpty("actions", actions);
  }

  Error Set(const nlohmann::json& map);
  // The engine key: engine, or the name for entries that are their engine's own.
  const std::string& EngineKey() const { return engine.empty() ? name : engine; }
};

struct TtsService {
  std::string name;
  std::string label;
  bool state = false;
  std::string source;
  std::string logo;
  std::string content;  // left out of the text form when empty
  Nullable<StrMap> form;
  Nullable<Sections> sections;

  template <class V>
  void Visit(V& v) {
    v("name", name);
    v("label", label);
    v("state", state);
    v("source", source);
    v("logo", logo);
    v.OmitEmpty("content", content);
    v("form", form);
    v("sections", sections);
  }

  Error Set(const nlohmann::json& map);
};

// A text recogniser of the "OCR" list: the same record as a speech service.
using OcrService = TtsService;

struct Hotkey {
  std::string translate, ocrTranslate, ocr, screen, showWindow, runPause, pronounce;
  Nullable<std::vector<StrMap>> sections;

  template <class V>
  void Visit(V& v) {
    v("translate", translate);
    v("ocrTranslate", ocrTranslate);
    v("ocr", ocr);
    v("screen", screen);
    v("showWindow", showWindow);
    v("runPause", runPause);
    v("pronounce", pronounce);
    v("sections", sections);
  }

  Error Set(const nlohmann::json& map);
  // The seven binding names in written order, with their current values.
  std::vector<std::pair<std::string, std::string>> Bindings() const;
};

struct SettingsForm {
  Meta meta;
  Nullable<Common> common;
  Nullable<WindowPropertyS> windowProperty;
  Nullable<std::vector<TransService>> transServices;
  Nullable<std::vector<TtsService>> ttsServices;
  Nullable<std::vector<OcrService>> ocrServices;
  Hotkey hotkey;

  template <class V>
  void Visit(V& v) {
    v("meta", meta);
    v("common", common);
    v("windowProperty", windowProperty);
    v("transServices", transServices);
    v("ttsServices", ttsServices);
    v("ocrServices", ocrServices);
    v("hotkey", hotkey);
  }

  // Overlay-decodes document text onto this instance. Invalid JSON changes nothing.
  Error Decode(std::string_view text);
  // Encodes the map as JSON and overlay-decodes it onto this instance. Does not save.
  Error Update(const nlohmann::json& map);
  // Reads the file and overlay-decodes it onto this instance; failures are ignored.
  SettingsForm& InitSettingsWithJson(const std::string& path);
  // The whole document in the text form (credentials in plain text).
  std::string ToText() const;
  // Writes the document to the configuration file, credentials protected.
  // note (when given) receives what the user must be told: credentials that could
  // not be sealed and were kept as before or left out; the rest is saved anyway.
  Error Save(std::string* note = nullptr) const;
  // Writes to an explicit path (Save uses the configuration file path).
  Error SaveTo(const std::string& path, std::string* note = nullptr) const;

  std::vector<std::string> GetActiveEngines() const;
  bool GetListenState() const;
  void SetListenState(bool on);
};

// Reads a file into a new document: (nullptr, read error) when it cannot be read,
// otherwise the decoded document and the decoding error if any.
Result<std::unique_ptr<SettingsForm>> ReadSettings(const std::string& path);

// The engine-facing view of one TransService entry. Holds the document snapshot
// it came from, so the entry stays valid while the engine runs.
class Service {
 public:
  Service() = default;  // behaves as an empty entry
  Service(std::shared_ptr<const SettingsForm> doc, const TransService* entry)
      : doc_(std::move(doc)), entry_(entry) {}

  const StrMap& GetForm() const;
  // A key that is absent reads as the empty text.
  std::string FormValue(const std::string& key) const;
  Result<std::string> GetLabel() const;
  Result<std::string> GetName() const;
  // The engine this entry is an instance of (its name when it says none).
  std::string GetEngine() const;
  // The prompt of the named action, or "" when the entry has none of that name.
  std::string ActionPrompt(const std::string& action) const;

 private:
  std::shared_ptr<const SettingsForm> doc_;
  const TransService* entry_ = nullptr;
};

}  // namespace vesk::config
