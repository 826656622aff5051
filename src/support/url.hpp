#pragma once
// Addresses split by libcurl's URL parser, never by hand: one reading of a URL for every caller.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 in brackets
  std::string port;    // explicit, else the scheme's default, else empty
  std::string path;    // "/" at least
  std::optional<std::string> query;  // raw, without '?'
};
// An absolute address with a host (any scheme); the error is libcurl's text.
std::expected<UrlParts, std::string> parse_url(std::string_view url);

// The web's serialisation, as a page's location.origin: "scheme://host" plus ":port" unless it is the
// scheme's default.
std::string origin_of(const UrlParts& url);
// The origin of an address written "scheme://host…"; empty when the text is not such an address.
std::string origin_of(std::string_view url);

// A host as parse_url gives it that names this machine: localhost, 127.0.0.0/8 or [::1].
bool is_loopback_host(std::string_view host);

// A reference (absolute or relative) resolved against a base address (none: the reference alone),
// any scheme "scheme://…"; blanks are percent-encoded, so an address with a space still works.
std::expected<std::string, std::string> resolve_url(std::string_view base, std::string_view reference);

}  // namespace tw
