// The section banners of the case run: a rule line of 25 "=", a title, another rule line.
#pragma once

#include <string>

namespace df {

inline constexpr const char* kRuleLine = "=========================";
inline constexpr const char* kTitleDataRead = "====== 数 据 读 取 =======";
inline constexpr const char* kTitleSimulationStart = "====== 模 拟 开 始 =======";
inline constexpr const char* kTitleSimulationDone = "=====  模 拟 完 成  ======";
inline constexpr const char* kTitlePostProcessing = "=====  后 处 理 中  ======";
inline constexpr const char* kTitleOutputDone = "====== 输 出 完 毕 =======";

void print_banner(const std::string& title);

}  // namespace df
