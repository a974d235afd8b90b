/*
 * Decides by application name whether selection translation applies, and remembers which
 * applications were recently in front. AreaAdmits picks a rule from the area word and combines the
 * built-in lists, the user's lists and the test for this program itself. NoteSeen fills the shared
 * history under a mutex, RecentlySeen hands out a copy of it, and OfferedApps extends that copy
 * with the running applications.
 */
#include "backend/watcher/area.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace vesk::watcher {
namespace {

template <class List>
bool InList(const List& list, const soft::AppName& app) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view e) { return app.Is(e); });
}

// An entry of the user's list matches by its value or its label.
bool InOptions(const config::Nullable<config::Options>& list, const soft::AppName& app) {
  if (!list) return false;
  return std::any_of(list->begin(), list->end(), [&](const config::StrMap& e) {
    for (const char* key : {"value", "label"})
      if (auto it = e.find(key); it != e.end() && app.Is(it->second)) return true;
    return false;
  });
}

constexpr std::size_t kSeenKept = 30;
std::mutex g_seenMu;
std::deque<std::string> g_seen;

}  // namespace

bool InAllowList(const soft::AppName& app) { return InList(kAllowList, app); }

bool InDenyList(const soft::AppName& app) { return app.own || InList(kDenyList, app); }

bool IsOwnApp(const soft::AppName& app) {
  return app.own || app.Is(kProductName) || app.Is(kWindowTitle);
}

bool AreaAdmits(std::string_view hcArea, const soft::AppName& app, const config::Common* common) {
  if (hcArea == "global") return !IsOwnApp(app);
  if (hcArea == "blacklist") return !InDenyList(app) && !(common && InOptions(common->blackList, app));
  // The own-program test stands before both lists, so a whitelist entry that matches this program
  // still cannot admit it.
  if (hcArea == "whitelist")
    return !IsOwnApp(app) && (InAllowList(app) || (common && InOptions(common->whiteList, app)));
  // An unknown or empty area word admits every application, this program included. The watcher
  // passes an empty one when the settings have no common section.
  return true;
}

void NoteSeen(const soft::AppName& app) {
  const std::string label = app.Label();
  if (label.empty() || IsOwnApp(app)) return;
  std::lock_guard lock(g_seenMu);
  if (!g_seen.empty() && g_seen.front() == label) return;
  // Erasing before the push keeps each label once and moves it to the front: with A, B, C stored,
  // noting C gives C, A, B.
  std::erase(g_seen, label);
  g_seen.push_front(label);
  // A call adds at most one label, so a single pop is enough to hold the limit.
  if (g_seen.size() > kSeenKept) g_seen.pop_back();
}

std::vector<std::string> RecentlySeen() {
  std::lock_guard lock(g_seenMu);
  return {g_seen.begin(), g_seen.end()};
}

}  // namespace vesk::watcher

namespace vesk::watcher {

std::vector<std::string> OfferedApps(const std::vector<soft::AppName>& running) {
  std::vector<std::string> out = RecentlySeen();
  for (const soft::AppName& app : running) {
    const std::string label = app.Label();
    // The search covers what this loop has already added, so two windows of one application give
    // one entry.
    if (label.empty() || IsOwnApp(app) || std::ranges::find(out, label) != out.end()) continue;
    out.push_back(label);
  }
  return out;
}

}  // namespace vesk::watcher
