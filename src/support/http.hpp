#pragma once
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/url.hpp"  // resolve_url, for the redirects

namespace tw {

inline constexpr const char* BROWSER_USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/131.0.0.0 Safari/537.36";

// Initialises the HTTP library once per process; the error is the library's own text.
std::expected<void, std::string> http_library_ready();

struct HttpResponseHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http or https only
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  std::optional<std::string> user_agent;  // none: no User-Agent header is sent
  std::chrono::milliseconds connect_timeout{0};  // 0: the library's default
  std::chrono::milliseconds total_timeout{0};    // 0: none; counts from connecting to the end of the body
  long max_redirects = 10;                        // 0: redirects are not followed (301/302/303/307/308 only)
  bool https_redirects_only = false;              // an https address may not be redirected to plain http
  long receive_buffer = 0;                        // bytes per body chunk at most; 0: the library's default
  // Ends the exchange once no byte has arrived for this long, from connecting on (0: never), with
  // the error stall_error_text(stall_timeout). A line that keeps delivering is never cut by it.
  std::chrono::milliseconds stall_timeout{0};
  // The clock the stall is measured on; none: the steady clock. Tests inject their own.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Called while the exchange runs, also while nothing arrives (about once a second then) and after
  // every piece of the body; returning false aborts it. Lets a caller show a wait or stop a transfer.
  std::function<bool()> on_tick;
  // Streaming: on_head once the final response head is complete (before any body byte; interim 1xx
  // and followed redirects are skipped); on_body for every chunk (the body is then not kept in the
  // response). Returning false aborts the transfer.
  std::function<bool(const HttpResponseHead&)> on_head;
  std::function<bool(const char*, std::size_t)> on_body;
};

struct HttpResponse {
  HttpResponseHead head;
  std::string body;
};

struct HttpError {
  enum Kind {
    invalid_request,  // refused before sending (bad scheme, line break in a header, ...)
    no_response,      // connection failure or time-out before the head arrived
    body,             // the head arrived, then the body broke off or timed out
    aborted,          // a callback returned false
  } kind;
  std::string message;
};

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& req);

// "连续 30 秒没有收到任何数据，已停止等待": the cause of an exchange ended by its stall limit.
std::string stall_error_text(std::chrono::milliseconds stall_timeout);

// 301, 302, 303, 307 and 308: the answers whose Location a client goes on to (never 300 or 304).
bool is_followed_redirect(long status);
// Turns `req` into the request for the next hop: 303, and 301/302 after a POST, continue as GET
// without a body; 307/308 resend as they were.
void prepare_redirect(HttpRequest& req, long status, std::string next_url);

// The value of the first header called `name` (compared without case), if there is one.
std::optional<std::string> header_value(const HttpResponseHead& head, std::string_view name);

// An on_body that keeps the body in `body` while it stays within max_bytes; a chunk beyond that sets
// `too_large` and aborts the transfer.
std::function<bool(const char*, std::size_t)> capped_body(std::string& body, std::size_t max_bytes, bool& too_large);

// "404 Not Found": the status with its standard reason phrase ("599 <unknown status code>" when the
// code has none).
std::string status_with_reason(long status);

}  // namespace tw
