#pragma once

namespace tw {

inline constexpr const char* PRODUCT_NAME = "TidewellTool";
inline constexpr const char* APP_VERSION = "1.2.18";
inline constexpr const char* APP_IDENTIFIER = "com.tidewell.app";
inline constexpr const char* PRODUCT_DESCRIPTION = "Tidewell 一键安装部署工具";
inline constexpr const char* MAIN_WINDOW_TITLE = "Tidewell 本地部署工具";
// The maker's registry key: the channel identifier (local machine) and the chosen install root (user).
inline constexpr const char* MAKER_REGISTRY_KEY = "SOFTWARE\\Quorlan\\TidewellTool";

}  // namespace tw
