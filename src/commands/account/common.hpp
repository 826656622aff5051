#pragma once
// What the account, sign-in, device-identity and report code shares: strict number parsing and one
// HTTP exchange that follows redirects only within the first address's origin.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "support/http.hpp"
#include "support/url.hpp"  // parse_url, origin_of

namespace tw::member {

// An optional '+' or '-', then one or more ASCII digits and nothing else, within range.
std::optional<std::int64_t> parse_i64_strict(std::string_view text);
std::optional<std::int32_t> parse_i32_strict(std::string_view text);

// A service root from the settings, without trailing slashes.
std::string service_root(std::string_view setting_name);

struct ExchangeError {
  enum Kind {
    send,      // nothing usable arrived: bad address, connection, TLS, time-out before the head
    redirect,  // a redirect left the origin, or there were too many
    body,      // the head arrived, then the body failed or was too large
  } kind;
  std::string cause;
};

// Sends `req` and follows redirects itself (at most `max_hops`), never to another origin, so a body that
// carries a token or the device identifier is never replayed to a different site. 301/302 after a POST
// and 303 continue as GET without a body, 307/308 resend as they were. Bodies above `max_body` fail.
std::expected<HttpResponse, ExchangeError> exchange_within_origin(HttpRequest req, int max_hops,
                                                                  std::size_t max_body = 4u << 20);

}  // namespace tw::member
