#pragma once
// Which applications translation by selection applies to.
#include <array>
#include <string_view>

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
bool AreaAdmits(std::string_view hcArea, const soft::AppName& app);

}  // namespace vesk::watcher
