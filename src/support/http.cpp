/*
 * Performs HTTP exchanges over libcurl, with redirects handled here rather than by libcurl.
 * http_request checks the request, then calls one_hop once per hop, resolving each Location
 * against the current URL and adjusting method and body through prepare_redirect. Within a hop,
 * the header callback parses the status and length itself and announces the final head once,
 * before any body byte. The write callback streams the body to the caller or into the response,
 * and the progress callback enforces the stall limit and the caller's tick. All three share one
 * Transfer per hop, whose flags one_hop reads afterwards to choose the error kind.
 */
#include "support/http.hpp"

#include <curl/curl.h>

#include <fmt/format.h>

#include <memory>

#include "support/failure_text.hpp"
#include "support/fs.hpp"
#include "support/text.hpp"

namespace tw {

std::expected<void, std::string> http_library_ready() {
  // The static local makes curl_global_init run on the first call only; every later call sees the
  // same result, so a failed initialization is reported again each time.
  static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);  // once per process
  if (init != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(init)));
  return {};
}

namespace {

// Per-hop state shared by the callbacks. head_done turns true once the final head is announced,
// after which header lines are trailers. aborted, stalled and location record why the transfer
// stopped, so one_hop can tell those stops apart from libcurl's own errors.
struct Transfer {
  const HttpRequest* req = nullptr;
  HttpResponse resp;
  bool head_done = false;
  bool aborted = false;
  bool chunked = false;  // the current head declared chunked coding, which overrides any length
  std::optional<std::string> location;  // a redirect to follow: the transfer stopped at its head
  bool stalled = false;                  // ended by the stall limit
  std::chrono::steady_clock::time_point last_byte{};
  // Starts at -1 so the first progress call, even with nothing seen, counts as activity and sets
  // last_byte.
  curl_off_t seen_bytes = -1;
};

// When req.now is set, it replaces the steady clock for every stall measurement of the request.
std::chrono::steady_clock::time_point now_of(const HttpRequest& req) {
  return req.now ? req.now() : std::chrono::steady_clock::now();
}

// libcurl's progress callback: runs through the whole exchange, also while nothing arrives.
int on_progress(void* userp, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
  auto* t = static_cast<Transfer*>(userp);
  const HttpRequest& req = *t->req;
  auto now = now_of(req);
  // Head bytes count as arrivals too; libcurl's own counters cover the body and the upload.
  curl_off_t seen = dlnow + ulnow + curl_off_t(t->resp.head.headers.size());
  if (seen != t->seen_bytes) {
    t->seen_bytes = seen;
    t->last_byte = now;
  }
  // A stall limit of zero or less disables this check. Returning non-zero makes libcurl abort, and
  // one_hop reports that stop through the stalled flag rather than libcurl's error.
  if (req.stall_timeout.count() > 0 && now - t->last_byte >= req.stall_timeout) {
    t->stalled = true;
    return 1;
  }
  if (req.on_tick && !req.on_tick()) {
    t->aborted = true;
    return 1;
  }
  return 0;
}

// The first call fills a missing status from libcurl and hands the head to on_head. Later calls
// return true without asking again, even after a refusal, so the aborted flag is what records a
// refusal.
bool finish_head(Transfer& t, CURL* curl) {
  if (t.head_done) return true;
  t.head_done = true;
  if (t.resp.head.status == 0) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &t.resp.head.status);
  if (t.req->on_head && !t.req->on_head(t.resp.head)) {
    t.aborted = true;
    return false;
  }
  return true;
}

bool header_is(std::string_view name, std::string_view want) {
  return name.size() == want.size() && to_lower_ascii(name) == want;
}

// A head that libcurl answers itself by going on: an interim 1xx.
bool is_interim_head(const Transfer& t) {
  long s = t.resp.head.status;
  return s >= 100 && s < 200 && s != 101;
}

// A redirect this request follows: its body is not wanted, so the hop ends at its head.
std::optional<std::string> followed_location(const Transfer& t) {
  // A zero or negative max_redirects turns following off, so a 3xx becomes the answer. A redirect
  // without a non-empty Location is also returned as the answer.
  if (t.req->max_redirects <= 0 || !is_followed_redirect(t.resp.head.status)) return std::nullopt;
  auto v = header_value(t.resp.head, "Location");
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// What libcurl hands back to the header and body callbacks alike.
struct CallbackCtx {
  Transfer* t;
  CURL* curl;
};

size_t on_header(char* data, size_t size, size_t n, void* userp) {
  auto* ctx = static_cast<CallbackCtx*>(userp);
  Transfer& t = *ctx->t;
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (t.head_done) return len;  // trailers after a chunked body
  if (line.starts_with("HTTP/")) {
    // A new response (after a redirect or 100-continue) starts over.
    t.resp.head = HttpResponseHead{};
    t.chunked = false;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos) {
      long code = 0;
      std::size_t i = sp + 1;
      // The digits right after the first space form the status: "HTTP/1.1 404 Not Found" gives
      // 404. Parsing stops at the first non-digit.
      for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) code = code * 10 + (line[i] - '0');
      t.resp.head.status = code;
    }
    return len;
  }
  if (line == "\r\n" || line == "\n") {
    // The end of one head: the final one is announced now, before any body byte arrives, so a body
    // that breaks off at once still counts as a body failure.
    if (is_interim_head(t)) return len;
    if (auto loc = followed_location(t)) {
      t.location = std::move(loc);
      // Returning 0 makes libcurl end the hop with a write error. one_hop checks location before
      // rc, so this stop counts as a redirect, not a failure.
      return 0;
    }
    return finish_head(t, ctx->curl) ? len : 0;
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    std::string name(trim(line.substr(0, colon)));
    std::string value(trim(line.substr(colon + 1)));
    // The length is ignored when this head already declared chunked coding. It is also ignored for
    // a value that is empty, holds a non-digit, or would exceed 64 bits; the bound is checked
    // before v*10+9 could overflow.
    if (header_is(name, "content-length") && !t.chunked) {
      std::uint64_t v = 0;
      bool ok = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
          ok = false;
          break;
        }
        v = v * 10 + std::uint64_t(c - '0');
      }
      if (ok) t.resp.head.content_length = v;
    } else if (header_is(name, "transfer-encoding") && contains_ci(value, "chunked")) {
      t.resp.head.content_length.reset();
      t.chunked = true;
    }
    // Every line with a colon is kept in arrival order, including the two headers parsed above;
    // lines without a colon are dropped.
    t.resp.head.headers.emplace_back(std::move(name), std::move(value));
  }
  return len;
}

size_t on_write(char* data, size_t size, size_t n, void* userp) {
  auto* ctx = static_cast<CallbackCtx*>(userp);
  size_t len = size * n;
  // Here finish_head does nothing new when the blank line already announced the head. A refused
  // head returns 0, which libcurl treats as a write failure.
  if (!finish_head(*ctx->t, ctx->curl)) return 0;
  if (ctx->t->req->on_body) {
    if (!ctx->t->req->on_body(data, len)) {
      ctx->t->aborted = true;
      return 0;
    }
  } else {
    // Without on_body, the whole body is kept in memory; capped_body provides a bounded sink
    // instead.
    ctx->t->resp.body.append(data, len);
  }
  return len;
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// The user's own NO_PROXY stays in force; loopback never goes through a proxy.
std::string no_proxy_list() {
  static constexpr const char* loopback = "127.0.0.1,localhost,::1";
  auto user = env_var("no_proxy");
  if (!user || trim(*user).empty()) user = env_var("NO_PROXY");
  // A blank lower-case no_proxy falls back to NO_PROXY. When both are blank, only loopback is
  // exempt.
  if (!user || trim(*user).empty()) return loopback;
  std::string own(trim(*user));
  // A bare "*" already exempts every host, so nothing is appended.
  if (own == "*") return own;
  return own + "," + loopback;
}

// libcurl's text for a failed transfer, with the common causes said in the user's language first.
std::string failure_text(CURLcode rc, std::string original) {
  std::optional<FailureKind> kind;
  switch (rc) {
    case CURLE_OPERATION_TIMEDOUT: kind = FailureKind::timed_out; break;
    case CURLE_COULDNT_CONNECT: kind = FailureKind::refused; break;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: kind = FailureKind::name_not_resolved; break;
    case CURLE_PARTIAL_FILE:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR: kind = FailureKind::cut_off; break;
    default: break;
  }
  return kind ? explained_cause(*kind, original) : original;
}

struct Hop {
  HttpResponse resp;
  std::optional<std::string> location;  // set: a redirect to follow, nothing of its body read
};

// One exchange with libcurl, which follows nothing itself.
std::expected<Hop, HttpError> one_hop(const HttpRequest& req, const std::string& url, bool https_only) {
  CURL* curl = curl_easy_init();
  if (!curl) return std::unexpected(HttpError{HttpError::invalid_request, "failed to create HTTP client"});
  Transfer t;
  t.req = &req;
  CallbackCtx ctx{&t, curl};
  char errbuf[CURL_ERROR_SIZE] = {0};
  std::string no_proxy = no_proxy_list();

  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, https_only ? "https" : "http,https");
  curl_easy_setopt(curl, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  if (req.receive_buffer > 0) curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, req.receive_buffer);
  curl_easy_setopt(curl, CURLOPT_NOPROXY, no_proxy.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  if (req.connect_timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(req.connect_timeout.count()));
  if (req.total_timeout.count() > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(req.total_timeout.count()));
  if (req.user_agent) curl_easy_setopt(curl, CURLOPT_USERAGENT, req.user_agent->c_str());
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &ctx);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &ctx);
  // The progress callback is enabled only when something needs it. last_byte starts at setup, so a
  // server that stays silent from the start still trips the stall limit.
  if (req.stall_timeout.count() > 0 || req.on_tick) {
    t.last_byte = now_of(req);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  }

  if (req.method == "GET") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else if (req.method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  }
  if (req.body) {
    // libcurl reads the body in place rather than copying it; req outlives curl_easy_perform
    // below.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, req.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(req.body->size()));
  }
  curl_slist* hdrs = nullptr;
  for (const auto& [k, v] : req.headers) hdrs = curl_slist_append(hdrs, (k + ": " + v).c_str());
  // Without this libcurl would add "Expect: 100-continue" to larger bodies.
  hdrs = curl_slist_append(hdrs, "Expect:");
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, hdrs);

  CURLcode rc = curl_easy_perform(curl);
  // A successful transfer with no body never reaches on_write, so the head is announced here.
  // After a failure, the head stays unannounced unless a blank line already announced it.
  if (rc == CURLE_OK) finish_head(t, curl);
  std::string msg = failure_text(rc, errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc)));
  curl_slist_free_all(hdrs);
  curl_easy_cleanup(curl);

  // The order matters because a deliberate stop (redirect, stall or abort) also leaves rc
  // non-zero. Only an unexplained failure carries libcurl's message.
  if (t.location) return Hop{std::move(t.resp), std::move(t.location)};
  if (t.stalled)
    return std::unexpected(
        HttpError{t.head_done ? HttpError::body : HttpError::no_response, stall_error_text(req.stall_timeout)});
  if (t.aborted) return std::unexpected(HttpError{HttpError::aborted, "transfer aborted"});
  if (rc != CURLE_OK) {
    // A head that arrived means the server answered; the failure is in the body.
    return std::unexpected(HttpError{t.head_done ? HttpError::body : HttpError::no_response, msg});
  }
  return Hop{std::move(t.resp), std::nullopt};
}

}  // namespace

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

void prepare_redirect(HttpRequest& req, long status, std::string next_url) {
  // A POST answered with 302 is retried as a GET without its body or Content-Type, while 307 and
  // 308 keep both the method and the body. A HEAD keeps its method even after a 303.
  if (status == 303 || ((status == 301 || status == 302) && req.method == "POST")) {
    if (req.method != "HEAD") req.method = "GET";
    req.body.reset();
    std::erase_if(req.headers, [](const auto& h) { return to_lower_ascii(h.first) == "content-type"; });
  }
  req.url = std::move(next_url);
}

std::expected<HttpResponse, HttpError> http_request(const HttpRequest& request) {
  (void)http_library_ready();  // a failure shows as the transfer's own error below
  auto lower = to_lower_ascii(request.url);
  if (!lower.starts_with("http://") && !lower.starts_with("https://"))
    return std::unexpected(HttpError{HttpError::invalid_request, "URL scheme is not allowed: " + request.url});
  for (const auto& [k, v] : request.headers)
    if (has_line_break(k) || has_line_break(v))
      return std::unexpected(HttpError{HttpError::invalid_request, "invalid HTTP header value for " + k});
  if (request.user_agent && has_line_break(*request.user_agent))
    return std::unexpected(HttpError{HttpError::invalid_request, "invalid user agent"});
  // A first URL that resolve_url rejects is reported as no_response.
  auto first = resolve_url("", request.url);
  if (!first) return std::unexpected(HttpError{HttpError::no_response, first.error()});

  // Redirects are followed here, one hop at a time, so which answers count as one is decided in
  // one place (a 304 is an answer, whatever Location it carries).
  HttpRequest req = request;
  req.url = *first;
  // The https-only rule applies only when the starting URL is https. It is enforced from the
  // second hop on; hop 0 uses the scheme already checked above.
  const bool https_only = request.https_redirects_only && lower.starts_with("https://");
  for (long hop = 0;; ++hop) {
    auto r = one_hop(req, req.url, https_only && hop > 0);
    if (!r) return std::unexpected(r.error());
    if (!r->location) return std::move(r->resp);
    // hop counts the redirects already followed. With max_redirects 2, hops 0 and 1 may redirect,
    // and a redirect at hop 2 fails.
    if (hop >= req.max_redirects)
      return std::unexpected(HttpError{HttpError::no_response,
                                       "Maximum (" + std::to_string(req.max_redirects) + ") redirects followed"});
    auto next = resolve_url(req.url, *r->location);
    if (!next) return std::unexpected(HttpError{HttpError::no_response, "bad redirect address: " + next.error()});
    auto next_lower = to_lower_ascii(*next);
    // Only http and https targets pass, and under https_only only https passes.
    if (!next_lower.starts_with("https://") && (https_only || !next_lower.starts_with("http://")))
      return std::unexpected(HttpError{HttpError::no_response, "redirect to a refused protocol: " + *next});
    prepare_redirect(req, r->resp.head.status, std::move(*next));
  }
}

std::string stall_error_text(std::chrono::milliseconds stall_timeout) {
  auto ms = stall_timeout.count();
  // Whole seconds print bare and others with one decimal: 30000 ms gives "30", and 2500 ms gives
  // "2.5".
  std::string secs = ms % 1000 == 0 ? std::to_string(ms / 1000) : fmt::format("{:.1f}", double(ms) / 1000.0);
  return "连续 " + secs + " 秒没有收到任何数据，已停止等待";
}

std::optional<std::string> header_value(const HttpResponseHead& head, std::string_view name) {
  for (const auto& [k, v] : head.headers)
    if (to_lower_ascii(k) == to_lower_ascii(name)) return v;
  return std::nullopt;
}

std::function<bool(const char*, std::size_t)> capped_body(std::string& body, std::size_t max_bytes, bool& too_large) {
  return [&body, max_bytes, &too_large](const char* data, std::size_t len) {
    // The limit applies to the running total. A chunk that would pass max_bytes is refused whole,
    // and none of it is appended. body and too_large are held by reference, so both must outlive
    // the transfer.
    if (body.size() + len > max_bytes) {
      too_large = true;
      return false;
    }
    body.append(data, len);
    return true;
  };
}

std::string status_with_reason(long s) {
  const char* r = nullptr;
  switch (s) {
    case 100: r = "Continue"; break;
    case 101: r = "Switching Protocols"; break;
    case 102: r = "Processing"; break;
    case 103: r = "Early Hints"; break;
    case 200: r = "OK"; break;
    case 201: r = "Created"; break;
    case 202: r = "Accepted"; break;
    case 203: r = "Non Authoritative Information"; break;
    case 204: r = "No Content"; break;
    case 205: r = "Reset Content"; break;
    case 206: r = "Partial Content"; break;
    case 207: r = "Multi-Status"; break;
    case 208: r = "Already Reported"; break;
    case 226: r = "IM Used"; break;
    case 300: r = "Multiple Choices"; break;
    case 301: r = "Moved Permanently"; break;
    case 302: r = "Found"; break;
    case 303: r = "See Other"; break;
    case 304: r = "Not Modified"; break;
    case 305: r = "Use Proxy"; break;
    case 307: r = "Temporary Redirect"; break;
    case 308: r = "Permanent Redirect"; break;
    case 400: r = "Bad Request"; break;
    case 401: r = "Unauthorized"; break;
    case 402: r = "Payment Required"; break;
    case 403: r = "Forbidden"; break;
    case 404: r = "Not Found"; break;
    case 405: r = "Method Not Allowed"; break;
    case 406: r = "Not Acceptable"; break;
    case 407: r = "Proxy Authentication Required"; break;
    case 408: r = "Request Timeout"; break;
    case 409: r = "Conflict"; break;
    case 410: r = "Gone"; break;
    case 411: r = "Length Required"; break;
    case 412: r = "Precondition Failed"; break;
    case 413: r = "Payload Too Large"; break;
    case 414: r = "URI Too Long"; break;
    case 415: r = "Unsupported Media Type"; break;
    case 416: r = "Range Not Satisfiable"; break;
    case 417: r = "Expectation Failed"; break;
    case 418: r = "I'm a teapot"; break;
    case 421: r = "Misdirected Request"; break;
    case 422: r = "Unprocessable Entity"; break;
    case 423: r = "Locked"; break;
    case 424: r = "Failed Dependency"; break;
    case 426: r = "Upgrade Required"; break;
    case 428: r = "Precondition Required"; break;
    case 429: r = "Too Many Requests"; break;
    case 431: r = "Request Header Fields Too Large"; break;
    case 451: r = "Unavailable For Legal Reasons"; break;
    case 500: r = "Internal Server Error"; break;
    case 501: r = "Not Implemented"; break;
    case 502: r = "Bad Gateway"; break;
    case 503: r = "Service Unavailable"; break;
    case 504: r = "Gateway Timeout"; break;
    case 505: r = "HTTP Version Not Supported"; break;
    case 506: r = "Variant Also Negotiates"; break;
    case 507: r = "Insufficient Storage"; break;
    case 508: r = "Loop Detected"; break;
    case 510: r = "Not Extended"; break;
    case 511: r = "Network Authentication Required"; break;
    default: break;
  }
  // An unknown code still shows its number: 599 gives "599 <unknown status code>".
  return std::to_string(s) + " " + (r ? r : "<unknown status code>");
}

}  // namespace tw
