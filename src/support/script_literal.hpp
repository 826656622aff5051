#pragma once
// Values written into JavaScript that the shell hands to a page, whether inside a <script> element
// or run directly.
#include <nlohmann/json.hpp>
#include <string>

namespace tw {

// A JSON text as a JavaScript literal that cannot end the <script> element it stands in: every '<'
// and U+2028/U+2029 escaped, invalid UTF-8 replaced with U+FFFD.
std::string script_literal(const nlohmann::ordered_json& value);

}  // namespace tw
