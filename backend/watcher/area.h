#pragma once
// Which applications translation by selection applies to.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "backend/config/settings.h"
#include "backend/utils/soft/soft.h"

namespace vesk::watcher {

inline constexpr std::array<std::string_view, 9> kAllowList = {
    "Acrobat Pro DC", "Acrobat",    "Google Chrome", "Microsoft Edge",      "WPS Office",
    "PDF Expert",     "福昕阅读器", "EndNote 20",    "小绿鲸英文文献阅读器"};
inline constexpr std::array<std::string_view, 1> kDenyList = {"Vesk翻译"};

inline constexpr std::string_view kProductName = "Vesk翻译";
inline constexpr std::string_view kWindowTitle = "Vesk翻译 - 快、准、稳";

bool InAllowList(const soft::AppName& app);
// The deny list also holds this program's own windows, recognised by process.
bool InDenyList(const soft::AppName& app);
// This program itself: by process, or by the product's name or window title.
bool IsOwnApp(const soft::AppName& app);

// The area rule on common.hcArea: whether an event in this application is judged.
// The user's own whiteList and blackList (common) add to the built-in lists.
bool AreaAdmits(std::string_view hcArea, const soft::AppName& app,
                const config::Common* common = nullptr);

// The applications the watcher has seen in front, newest first, by the name the
// lists take (AppName::Label); this program is not among them.
void NoteSeen(const soft::AppName& app);
std::vector<std::string> RecentlySeen();
// What the lists' "添加" offers: the recently seen ones, then the other running
// ones, each name once.
std::vector<std::string> OfferedApps(const std::vector<soft::AppName>& running);

}  // namespace vesk::watcher
