#pragma once
// Service addresses: compiled-in defaults, each overridable at start-up by TIDEWELLTOOL_<NAME>.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "support/json_reader.hpp"

namespace tw {

// Names: CDN_BASE_URL, ACCOUNT_SERVICE_ROOT, REPORT_SERVICE_ROOT, LOGIN_CALLBACK_HOST,
// INSTALL_SCRIPT_SITE, NPM_MIRROR, NODEJS_DIST_SITE, WEBSITE_URL, SUPPORT_QQ, SUPPORT_QQ_LINK,
// SUPPORT_WECHAT_LINK, and the model providers' hosts
// PROVIDER_<ID>_API_HOST, PROVIDER_<ID>_MATCH (the text that recognises the provider in a base address),
// PROVIDER_TONGYI_CONSOLE_HOST, PROVIDER_DEEPSEEK_PLATFORM_HOST, PROVIDER_DOUBAO_SITE and
// PROVIDER_DOUBAO_CONSOLE_HOST, and GATEWAY_PORT (the port offered first and assumed when Tidewell's
// configuration names none). An unknown name answers "".
std::string setting(std::string_view name);
// Bounds, as positive whole numbers: JSON_MAX_BYTES, JSON_MAX_DEPTH (JSON read from outside),
// ARCHIVE_MAX_EXPANDED_BYTES, ARCHIVE_MAX_ENTRY_DEPTH (archives), DOWNLOAD_STALL_TIMEOUT_MS (how long a
// download waits with no byte arriving), TASK_THREADS_MAX (worker threads of a
// command pool). A malformed value keeps the default.
std::uint64_t numeric_setting(std::string_view name);
// The bounds for every JSON text read from outside the back end.
JsonBounds outside_json_bounds();
// The bounds on one message a page posts to the bridge.
JsonBounds bridge_message_bounds();
// Every setting with its effective value (the front end receives these).
std::map<std::string, std::string> all_settings();

}  // namespace tw
