/*
 * Wraps libcurl's URL API to parse URLs into parts, derive origins, resolve references against a
 * base, and recognise loopback hosts. UrlHandle owns each CURLU handle, and url_part copies a part
 * into a std::string, then frees libcurl's copy. Text containing NUL bytes is refused before it
 * reaches libcurl.
 */
#include "support/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <memory>

#include "support/text.hpp"

namespace tw {

namespace {
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Returns nullopt when libcurl reports an error or gives no string, for example when a URL has no
// query.
std::optional<std::string> url_part(CURLU* u, CURLUPart part, unsigned flags = 0) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, flags) != CURLUE_OK || !out) return std::nullopt;
  std::string s(out);
  curl_free(out);
  return s;
}
}  // namespace

std::expected<UrlParts, std::string> parse_url(std::string_view url) {
  UrlHandle h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string text(url);
  // c_str() would end the text at the first NUL, so such input is refused rather than partly
  // parsed.
  if (text.find('\0') != std::string::npos) return std::unexpected(std::string("malformed input to a URL function"));
  CURLUcode rc = curl_url_set(h.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  UrlParts p;
  p.scheme = to_lower_ascii(url_part(h.get(), CURLUPART_SCHEME).value_or(""));
  auto host = url_part(h.get(), CURLUPART_HOST);
  if (!host || host->empty()) return std::unexpected(std::string("URL has no host"));
  p.host = to_lower_ascii(*host);
  // With CURLU_DEFAULT_PORT, a URL without a port reports the scheme's default, for example "443"
  // for https. The port stays empty when there is none.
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

std::string origin_of(std::string_view url) {
  auto parts = parse_url(url);
  if (!parts) return {};
  // libcurl also finds a host in "https:/host" and "https:///host"; here only "scheme://host" names one.
  auto rest = url.substr(std::min(url.size(), parts->scheme.size()));
  if (!rest.starts_with("://") || rest.substr(3).starts_with('/')) return {};
  return origin_of(*parts);
}

std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference) {
  UrlHandle h(curl_url());
  if (!h) return std::unexpected(std::string("out of memory"));
  std::string b(base), r(reference);
  if (b.find('\0') != std::string::npos || r.find('\0') != std::string::npos)
    return std::unexpected(std::string("malformed input to a URL function"));
  const unsigned flags = CURLU_ALLOW_SPACE | CURLU_URLENCODE | CURLU_NON_SUPPORT_SCHEME;
  // Setting the reference on a handle that already holds the base makes libcurl resolve it against
  // that base. With an empty base, the reference must be a full URL by itself.
  CURLUcode rc = b.empty() ? CURLUE_OK : curl_url_set(h.get(), CURLUPART_URL, b.c_str(), flags);
  if (rc == CURLUE_OK) rc = curl_url_set(h.get(), CURLUPART_URL, r.c_str(), flags);
  if (rc != CURLUE_OK) return std::unexpected(std::string(curl_url_strerror(rc)));
  auto out = url_part(h.get(), CURLUPART_URL);
  if (!out) return std::unexpected(std::string("bad URL"));
  return *out;
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  in_addr v4{};
  // The host must be a full dotted IPv4 address with a first byte of 127. The name checks match
  // only the exact lowercase texts.
  return inet_pton(AF_INET, std::string(host).c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

}  // namespace tw
