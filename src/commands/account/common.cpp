/*
 * Holds the shared account helpers: strict signed integer parsing, trimmed service roots from the
 * settings, and an HTTP exchange that follows redirects itself. parse_i32_strict narrows
 * parse_i64_strict's result. exchange_within_origin turns off the client's own redirects and
 * checks every hop against the first address's origin.
 */
#include "commands/account/common.hpp"

#include <charconv>
#include <limits>

#include "lib/settings.hpp"
#include "support/text.hpp"

namespace tw::member {

std::optional<std::int64_t> parse_i64_strict(std::string_view t) {
  bool negative = false;
  if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
    negative = t.front() == '-';
    t.remove_prefix(1);
  }
  if (t.empty()) return std::nullopt;
  // Every character must be a digit before any arithmetic, so empty, sign-only, spaced or
  // signed-twice text is rejected.
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t v = 0;
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  for (char c : t) {
    int d = c - '0';
    // Rejects overflow before it happens: "9223372036854775808" ends exactly at the minimum, which
    // only a leading '-' may keep.
    if (v < (min + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  // The minimum's magnitude has no positive int64, so an unsigned 9223372036854775808 fails here.
  if (v == min) return std::nullopt;
  return -v;
}

std::optional<std::int32_t> parse_i32_strict(std::string_view t) {
  auto v = parse_i64_strict(t);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return std::int32_t(*v);
}

std::string service_root(std::string_view name) {
  std::string root = setting(name);
  while (!root.empty() && root.back() == '/') root.pop_back();
  return root;
}

std::expected<HttpResponse, ExchangeError> exchange_within_origin(HttpRequest req, int max_hops,
                                                                  std::size_t max_body) {
  auto first = parse_url(req.url);
  if (!first) return std::unexpected(ExchangeError{ExchangeError::send, first.error()});
  const std::string origin = origin_of(*first);
  // The client must not redirect on its own, or the origin check below would be skipped.
  req.max_redirects = 0;
  for (int hop = 0;; ++hop) {
    std::string body;
    bool too_large = false;
    req.on_body = capped_body(body, max_body, too_large);
    auto r = http_request(req);
    if (!r) {
      // Checked first: when the cap is hit the request fails, and that failure is reported as a
      // body error.
      if (too_large) return std::unexpected(ExchangeError{ExchangeError::body, "response body too large"});
      auto kind = r.error().kind == HttpError::body || r.error().kind == HttpError::aborted ? ExchangeError::body
                                                                                             : ExchangeError::send;
      return std::unexpected(ExchangeError{kind, r.error().message});
    }
    r->body = std::move(body);
    auto location = header_value(r->head, "Location");
    if (!is_followed_redirect(r->head.status) || !location) return std::move(*r);
    // The first request is hop 0, so with max_hops 2 at most three requests are sent.
    if (hop >= max_hops) return std::unexpected(ExchangeError{ExchangeError::redirect, "too many redirects"});
    auto next = resolve_url(req.url, *location);
    if (!next) return std::unexpected(ExchangeError{ExchangeError::redirect, "bad redirect address: " + next.error()});
    auto parts = parse_url(*next);
    // Every hop is compared with the first address's origin, not with the previous hop's.
    if (!parts || origin_of(*parts) != origin)
      return std::unexpected(ExchangeError{ExchangeError::redirect, "redirect to another site refused: " + *next});
    prepare_redirect(req, r->head.status, std::move(*next));
  }
}

}  // namespace tw::member
