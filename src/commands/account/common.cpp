#include "commands/account/common.hpp"

#include <curl/curl.h>

#include <charconv>
#include <limits>
#include <memory>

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
  for (char c : t)
    if (c < '0' || c > '9') return std::nullopt;
  // Accumulate negatively so that the minimum value fits.
  std::int64_t v = 0;
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  for (char c : t) {
    int d = c - '0';
    if (v < (min + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == min) return std::nullopt;
  return -v;
}

std::optional<std::int32_t> parse_i32_strict(std::string_view t) {
  auto v = parse_i64_strict(t);
  if (!v || *v < std::numeric_limits<std::int32_t>::min() || *v > std::numeric_limits<std::int32_t>::max())
    return std::nullopt;
  return std::int32_t(*v);
}

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}

std::string url_error(CURLUcode rc) { return curl_url_strerror(rc); }
}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string text(url);
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string("malformed input to a URL function"));
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(url_error(rc));
  UrlParts p;
  p.scheme = to_lower_ascii(url_part(h.get(), CURLUPART_SCHEME).value_or(""));
  auto host = url_part(h.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("URL has no host"));
  p.host = to_lower_ascii(*host);
  p.port = url_part(h.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT).value_or("");
  p.path = url_part(h.get(), CURLUPART_PATH).value_or("/");
  if (p.path.empty()) p.path = "/";
  p.query = url_part(h.get(), CURLUPART_QUERY);
  return p;
}

std::string origin_of(const UrlParts& u) {
  bool default_port = u.port.empty() || (u.scheme == "http" && u.port == "80") || (u.scheme == "https" && u.port == "443");
  return u.scheme + "://" + u.host + (default_port ? "" : ":" + u.port);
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
  req.max_redirects = 0;
  for (int hop = 0;; ++hop) {
    std::string body;
    bool too_large = false;
    req.on_body = capped_body(body, max_body, too_large);
    auto r = http_request(req);
    if (!r) {
      if (too_large) return std::unexpected(ExchangeError{ExchangeError::body, "response body too large"});
      auto kind = r.error().kind == HttpError::body || r.error().kind == HttpError::aborted ? ExchangeError::body
                                                                                             : ExchangeError::send;
      return std::unexpected(ExchangeError{kind, r.error().message});
    }
    r->body = std::move(body);
    auto location = header_value(r->head, "Location");
    if (!is_followed_redirect(r->head.status) || !location) return std::move(*r);
    if (hop >= max_hops) return std::unexpected(ExchangeError{ExchangeError::redirect, "too many redirects"});
    auto next = resolve_url(req.url, *location);
    if (!next) return std::unexpected(ExchangeError{ExchangeError::redirect, "bad redirect address: " + next.error()});
    auto parts = parse_url(*next);
    if (!parts || origin_of(*parts) != origin)
      return std::unexpected(ExchangeError{ExchangeError::redirect, "redirect to another site refused: " + *next});
    prepare_redirect(req, r->head.status, std::move(*next));
  }
}

}  // namespace tw::member
