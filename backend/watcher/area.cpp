#include "backend/watcher/area.h"

#include <algorithm>

namespace vesk::watcher {
namespace {

template <class List>
bool InList(const List& list, const soft::AppName& app) {
  return std::any_of(list.begin(), list.end(), [&](std::string_view e) { return app.Is(e); });
}

}  // namespace

bool InAllowList(const soft::AppName& app) { return InList(kAllowList, app); }

bool InDenyList(const soft::AppName& app) { return app.own || InList(kDenyList, app); }

bool IsOwnApp(const soft::AppName& app) {
  return app.own || app.Is(kProductName) || app.Is(kWindowTitle);
}

bool AreaAdmits(std::string_view hcArea, const soft::AppName& app) {
  if (hcArea == "global") return !IsOwnApp(app);
  if (hcArea == "blacklist") return !InDenyList(app);
  if (hcArea == "whitelist") return InAllowList(app);
  return true;
}

}  // namespace vesk::watcher
