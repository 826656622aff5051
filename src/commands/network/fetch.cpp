/*
 * Network commands. download_to_file streams a file through stream_to_file with progress events
 * and an optional SHA-256 check. verify_local_file_hash hashes a local file. test_network_speed
 * measures a primary address and then fallback addresses. fetch_text, with its charset decoding,
 * serves both the CDN manifest and Node's SHASUMS file. verify_api_key probes "/chat/completions".
 * Cancellation is shared through one global round counter: cancel_downloads raises it, and each
 * cancel_check closure compares it with the round it captured, so one call stops every download
 * whose options already exist, but none built after it.
 */
#include "commands/network/fetch.hpp"

#include <fmt/format.h>
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <thread>

#include "commands/network/stream.hpp"
#include "lib/deployment_files.hpp"
#include "lib/settings.hpp"
#include "support/fs.hpp"
#include "support/hash.hpp"
#include "support/http.hpp"
#include "support/json_reader.hpp"
#include "support/text.hpp"
#include "support/waits.hpp"

namespace tw {

namespace {

using Clock = std::chrono::steady_clock;

// Returns elapsed steady-clock time as fractional seconds, which the speed figures need below one
// second.
double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Bodies kept in memory (manifest, error bodies) are capped so a misbehaving server cannot exhaust it.
constexpr std::size_t MAX_TEXT_BODY = 32u << 20;
// A release's SHASUMS256.txt holds a few dozen lines.
constexpr std::size_t MAX_SHASUMS_BODY = 1u << 20;

}  // namespace

ojson to_json(const DownloadResult& r) {
  return ojson{{"success", r.success}, {"path", r.path}, {"verified", r.verified}};
}
ojson to_json(const FileHashCheck& r) {
  // local_hash is always present as a key, null when the file was not hashed.
  ojson j{{"exists", r.exists}, {"hash_match", r.hash_match}, {"local_hash", nullptr}};
  if (r.local_hash) j["local_hash"] = *r.local_hash;
  return j;
}
ojson to_json(const SpeedTestResult& r) {
  return ojson{{"reachable", r.reachable}, {"speed_kbps", r.speed_kbps}, {"latency_ms", r.latency_ms}};
}

// ---------------------------------------------------------------------------------------------
// download_to_file

namespace {
// The counter is never reset, so one cancellation cannot be undone by a later download, and
// concurrent cancels are never lost.
std::atomic<std::uint64_t> cancel_round{0};
}  // namespace

void cancel_downloads() { ++cancel_round; }

std::function<bool()> cancel_check(const DownloadLimits& limits) {
  // The round is captured when the check is built, not when it is called. The caller's own
  // predicate is optional and is consulted only when set.
  return [round = cancel_round.load(), own = limits.cancelled] {
    return cancel_round.load() != round || (own && own());
  };
}

StreamOptions download_stream_options(const std::string& url, std::optional<std::string> expected_sha256,
                                      const DownloadLimits& limits) {
  StreamOptions opts;
  opts.url = url;
  opts.stall_timeout = limits.stall;
  opts.total_timeout = limits.total;
  opts.expected_sha256 = std::move(expected_sha256);
  opts.now = limits.now;
  opts.cancelled = cancel_check(limits);
  return opts;
}

// Text that cannot be a path is refused as EINVAL, and so are targets inside this program's own
// data directory, each with the reason given.
std::optional<std::string> refuse_download_target(const std::string& path) {
  if (!is_path_text(path)) return "创建文件失败: " + os_error_text(EINVAL);
  if (auto refused = refuse_own_data_dir(path)) return "创建文件失败: " + *refused;
  return std::nullopt;
}

std::string download_failure_text(const StreamFailure& f) {
  switch (f.kind) {
    case StreamFailure::no_response: return "连接失败: " + f.cause;
    case StreamFailure::bad_status: return "HTTP 错误: " + status_with_reason(f.http_status);
    case StreamFailure::make_dirs: return "创建目录失败: " + f.cause;
    case StreamFailure::create_file: return "创建文件失败: " + f.cause;
    case StreamFailure::write: return "写入文件失败: " + f.cause;
    case StreamFailure::body: return "下载中断: " + f.cause;
    // A cancellation's cause is shown as is, without a prefix. The return after the switch covers
    // values outside the listed kinds.
    case StreamFailure::cancelled: return f.cause;
  }
  return f.cause;
}

std::string download_failure_text(const PublishFailure& f) { return "创建文件失败: " + f.cause; }

std::chrono::milliseconds download_stall_timeout() {
  // The setting is read on every call, so a change applies to the next download.
  return std::chrono::milliseconds(numeric_setting("DOWNLOAD_STALL_TIMEOUT_MS"));
}

std::expected<DownloadResult, std::string> download_to_file(EventSink& events, const std::string& url,
                                                            const std::string& dest_path,
                                                            const std::optional<std::string>& sha256,
                                                            std::uint32_t step, const DownloadLimits& limits) {
  emit_log_line(events, "开始下载: " + url);
  if (auto refused = refuse_download_target(dest_path)) return std::unexpected(*refused);

  // limits.now, when set, replaces the steady clock for both timing and the rate.
  auto now = [&] { return limits.now ? limits.now() : Clock::now(); };
  Clock::time_point start{};
  StreamOptions opts = download_stream_options(url, sha256, limits);
  opts.file_mode = 0666;  // what any program saving a file would make of it under the user's umask
  // Connecting and waiting for the head are not part of any rate.
  opts.on_accepted = [&](std::optional<std::uint64_t>) { start = now(); };
  opts.on_progress = [&](const StreamProgress& p) {
    events.emit("deploy:progress",
                ojson{{"step", step}, {"percent", p.percent}, {"speed_kbps", p.speed_kbps}, {"downloaded", p.bytes}});
  };

  // Lists the folders the download makes and the file once in place: a clean-up of the folder the
  // user chose removes exactly these.
  DeploymentFileWrite noted(dest_path);
  auto staged = stream_to_file(opts, dest_path);
  if (!staged) return std::unexpected(download_failure_text(staged.error()));

  // The digest result is logged only when a digest was expected. A mismatch is decided again by
  // publish below.
  if (sha256) {
    if (staged->digest_matches())
      emit_log_line(events, "SHA256 校验通过 ✅");
    else
      emit_log_line(events, "SHA256 校验失败 ❌ 期望: " + *sha256 + " 实际: " + staged->sha256());
  }
  std::uint64_t bytes = staged->bytes();
  if (auto published = staged->publish(); !published) {
    // A file that failed its digest is a failed download for the wizard, never the package.
    if (published.error().kind == PublishFailure::digest_mismatch) return DownloadResult{true, dest_path, false};
    return std::unexpected(download_failure_text(published.error()));
  }
  // Each early return above skips this line, so `noted` lists the file only once publish has
  // succeeded.
  noted.written();

  // For example, 52,428,800 bytes in 10 s give 50.0 MB and 5.00 MB/s. A zero duration gives a rate
  // of 0 instead of a division by zero.
  double mb = double(bytes) / 1024.0 / 1024.0;
  double secs = std::chrono::duration<double>(now() - start).count();
  double rate = secs > 0 ? mb / secs : 0.0;
  emit_log_line(events, fmt::format("文件已保存: {} ({:.1f} MB, 平均 {:.2f} MB/s)", dest_path, mb, rate));
  return DownloadResult{true, dest_path, true};
}

// ---------------------------------------------------------------------------------------------
// verify_local_file_hash

std::expected<FileHashCheck, std::string> verify_local_file_hash(const std::string& file_path,
                                                                 const std::string& expected_sha256) {
  struct stat st {};
  // A missing file, or a path that cannot be a path, is an ordinary answer (exists false), not an
  // error.
  if (!is_path_text(file_path) || ::stat(file_path.c_str(), &st) != 0) return FileHashCheck{false, false, std::nullopt};
  auto digest = sha256_file(file_path);
  if (!digest) {
    const auto& e = digest.error();
    // Failing to open the file and failing while reading it get different prefixes.
    return std::unexpected((e.kind == FileDigestError::open ? "打开文件失败: " : "读取文件失败: ") + e.cause);
  }
  return FileHashCheck{true, digest_matches(*digest, expected_sha256), *digest};
}

// ---------------------------------------------------------------------------------------------
// test_network_speed

namespace {

struct AttemptOutcome {
  enum { measured, no_head, body_failed, empty_body } kind;
  SpeedTestResult result;
};

// Makes up to two attempts. A missing head, a body that fails, or an empty body leads to a retry.
// A non-2xx status returns at once as reachable with speed 0. When both attempts fail, the address
// is unreachable with all zeros.
SpeedTestResult measure_url_speed(EventSink& events, const std::string& url, std::uint64_t timeout_ms,
                                  std::uint64_t sample_bytes) {
  for (int attempt = 1; attempt <= 2; ++attempt) {
    if (attempt == 2) {
      emit_log_line(events, fmt::format("[测速] 第{}次重试...", attempt));
      // The retry gap is never longer than nominal, whatever the scale.
      std::this_thread::sleep_for(std::min(scaled_wait(std::chrono::milliseconds(500)), std::chrono::milliseconds(500)));
    }
    HttpRequest req;
    req.url = url;
    req.user_agent = BROWSER_USER_AGENT;
    req.headers = {{"Accept", "*/*"},
                   {"Accept-Encoding", "identity"},
                   {"Range", fmt::format("bytes=0-{}", sample_bytes == 0 ? 0 : sample_bytes - 1)}};
    req.connect_timeout = std::chrono::milliseconds(10'000);
    // libcurl reads 0 as "no limit"; a zero limit here means an attempt that cannot succeed.
    req.total_timeout = std::chrono::milliseconds(std::clamp<std::uint64_t>(timeout_ms, 1, LONG_MAX));
    req.max_redirects = 10;

    Clock::time_point start = Clock::now(), body_start{};
    long status = 0;
    std::uint64_t declared = 0, latency = 0, body_bytes = 0;
    bool head = false;
    req.on_head = [&](const HttpResponseHead& h) {
      head = true;
      status = h.status;
      declared = h.content_length.value_or(0);
      // Latency runs from the start of the request to the response head, so it includes
      // connecting.
      latency = std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
      body_start = Clock::now();
      // A status outside 2xx ends the attempt; its body is not needed.
      return status >= 200 && status <= 299;
    };
    // The sample is counted, not kept: a server that ignores Range cannot fill the memory.
    req.on_body = [&](const char*, std::size_t len) {
      body_bytes += len;
      return true;
    };
    auto resp = http_request(req);
    // Without a head, the connection or request failed. A call that succeeded without a head is
    // logged as "no response head".
    if (!head) {
      emit_log_line(events, fmt::format("[测速] attempt {} 连接失败: {}", attempt, resp ? "no response head" : resp.error().message));
      continue;
    }
    emit_log_line(events, fmt::format("[测速] HTTP {} | Content-Length: {} | 延迟: {}ms", status, declared, latency));
    if (status < 200 || status > 299) return SpeedTestResult{true, 0.0, latency};
    // A head followed by a failed body, such as the total timeout striking mid-body, discards the
    // bytes counted so far and retries.
    if (!resp) {
      emit_log_line(events, fmt::format("[测速] attempt {} 读取body失败: {}", attempt, resp.error().message));
      continue;
    }
    double body_secs = seconds_since(body_start);
    double total_secs = seconds_since(start);
    emit_log_line(events, fmt::format("[测速] 下载 {} bytes 耗时 {:.3f}s (纯下载), 总耗时 {:.3f}s", body_bytes,
                                      body_secs, total_secs));
    if (body_bytes == 0) continue;
    // A body that took under 10 ms is timed from the start of the request instead, which keeps a
    // tiny sample from giving an enormous speed.
    double secs = body_secs >= 0.01 ? body_secs : seconds_since(start);
    // The speed is in KB/s: 1,048,576 bytes in 2 s give 512 KB/s.
    double speed = double(body_bytes) / 1024.0 / secs;
    emit_log_line(events, fmt::format("[测速] 计算速度: {:.1f} KB/s ({:.2f} MB/s)", speed, speed / 1024.0));
    return SpeedTestResult{true, speed, latency};
  }
  return SpeedTestResult{false, 0.0, 0};
}

}  // namespace

// The primary address comes first and then the fallback addresses in order. The first result with
// a positive speed wins. Otherwise the last reachable result is returned, and when none was
// reachable the result is the default with all zeros.
SpeedTestResult test_network_speed(EventSink& events, const std::string& url, std::uint64_t timeout_ms,
                                   std::uint64_t sample_bytes,
                                   const std::optional<std::vector<std::string>>& fallback_urls) {
  std::vector<std::string> addresses{url};
  if (fallback_urls) addresses.insert(addresses.end(), fallback_urls->begin(), fallback_urls->end());
  SpeedTestResult fallback{};
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    emit_log_line(events, fmt::format("[测速] {} #{}: {}", i == 0 ? "主URL" : "备选URL", i + 1, addresses[i]));
    SpeedTestResult r = measure_url_speed(events, addresses[i], timeout_ms, sample_bytes);
    emit_log_line(events, fmt::format("[测速] 结果: reachable={}, speed={:.1f} KB/s, latency={}ms",
                                      r.reachable ? "true" : "false", r.speed_kbps, r.latency_ms));
    if (r.speed_kbps > 0) return r;
    if (r.reachable) fallback = r;
  }
  return fallback;
}

// ---------------------------------------------------------------------------------------------
// Text bodies

namespace {

// The whole header is lowered first, so `text/plain; Charset="GBK"` gives "gbk". Matching single
// or double quotes are removed.
std::string charset_of(std::string_view content_type) {
  std::string lower = to_lower_ascii(content_type);
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return {};
  std::string v = lower.substr(pos + 8);
  auto end = v.find(';');
  if (end != std::string::npos) v.resize(end);
  v = std::string(trim(v));
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

// iconv name for a web charset label; empty means UTF-8.
std::string iconv_name(const std::string& label) {
  // Labels map to iconv names. The Latin-1 family is read as WINDOWS-1252, and a plain "utf-16"
  // label is read as little-endian. Unknown labels are upper-cased and passed to iconv as they
  // are: "shift_jis" becomes "SHIFT_JIS".
  if (label.empty() || label == "utf-8" || label == "utf8" || label == "unicode-1-1-utf-8") return {};
  if (label == "gbk" || label == "gb2312" || label == "x-gbk" || label == "gb18030" || label == "chinese")
    return "GB18030";
  if (label == "iso-8859-1" || label == "latin1" || label == "us-ascii" || label == "ascii" || label == "l1")
    return "WINDOWS-1252";
  if (label == "utf-16" || label == "utf-16le") return "UTF-16LE";
  if (label == "utf-16be") return "UTF-16BE";
  std::string up = label;
  for (char& c : up) c = char(std::toupper(static_cast<unsigned char>(c)));
  return up;
}

// Gives none only when iconv_open does not know the encoding; decode_http_text then falls back to
// lossy_utf8.
std::optional<std::string> iconv_to_utf8(std::string_view in_bytes, const std::string& from) {
  iconv_t cd = ::iconv_open("UTF-8", from.c_str());
  if (cd == iconv_t(-1)) return std::nullopt;
  std::string out;
  char buf[16384];
  char* in = const_cast<char*>(in_bytes.data());
  std::size_t in_left = in_bytes.size();
  while (true) {
    char* o = buf;
    std::size_t o_left = sizeof buf;
    // Once the input is used up, a call with null input flushes any pending shift state.
    std::size_t r = in_left ? ::iconv(cd, &in, &in_left, &o, &o_left) : ::iconv(cd, nullptr, nullptr, &o, &o_left);
    int err = errno;
    out.append(buf, std::size_t(o - buf));
    if (r != std::size_t(-1)) {
      if (in_left == 0) {
        // Flushing repeats until a call produces no output.
        if (o != buf || r != 0) continue;  // flushed something; flush again until empty
        break;
      }
      continue;
    }
    // E2BIG only means the buffer filled up. Its contents were already appended, so the loop goes
    // on with an empty buffer.
    if (err == E2BIG) continue;
    // An invalid or cut-off sequence: one replacement character, then go on after the bad byte.
    out += "\xEF\xBF\xBD";
    // EINVAL is an incomplete sequence at the end of the input, so decoding stops after one
    // replacement. Any other error skips one byte and goes on.
    if (err == EINVAL) break;
    ++in;
    --in_left;
  }
  ::iconv_close(cd);
  return out;
}

}  // namespace

std::string decode_http_text(std::string_view body, std::string_view content_type) {
  std::string enc = iconv_name(charset_of(content_type));
  // A byte-order mark overrides the declared charset: a body starting FF FE is read as UTF-16LE
  // even under charset=gbk. A UTF-8 mark means UTF-8.
  if (body.starts_with("\xEF\xBB\xBF")) {
    body.remove_prefix(3);
    enc.clear();
  } else if (body.starts_with("\xFF\xFE")) {
    body.remove_prefix(2);
    enc = "UTF-16LE";
  } else if (body.starts_with("\xFE\xFF")) {
    body.remove_prefix(2);
    enc = "UTF-16BE";
  }
  if (!enc.empty()) {
    if (auto s = iconv_to_utf8(body, enc)) return *s;
  }
  return lossy_utf8(body);
}

// ---------------------------------------------------------------------------------------------
// fetch_cdn_manifest, fetch_node_sha256

namespace {

// One GET whose body is kept as text, at most `max_bytes`. Errors carry the manifest's texts:
// "HTTP {status}", "请求失败: {cause}", "读取响应失败: {cause}".
std::expected<std::string, std::string> fetch_text(const std::string& url, std::chrono::milliseconds total_timeout,
                                                   std::size_t max_bytes, std::string_view limit_name) {
  HttpRequest req;
  req.url = url;
  req.user_agent = BROWSER_USER_AGENT;
  req.total_timeout = total_timeout;
  // Connecting may take the whole budget.
  req.connect_timeout = total_timeout;
  req.max_redirects = 10;
  long status = 0;
  std::string content_type, body;
  bool too_large = false;
  req.on_head = [&](const HttpResponseHead& h) {
    status = h.status;
    content_type = header_value(h, "content-type").value_or("");
    return status >= 200 && status <= 299;
  };
  req.on_body = capped_body(body, max_bytes, too_large);
  auto resp = http_request(req);
  if (status != 0 && (status < 200 || status > 299)) return std::unexpected("HTTP " + status_with_reason(status));
  if (!resp) {
    const auto& e = resp.error();
    if (too_large) return std::unexpected(fmt::format("读取响应失败: response body is larger than {}", limit_name));
    if (e.kind == HttpError::body) return std::unexpected("读取响应失败: " + e.message);
    return std::unexpected("请求失败: " + e.message);
  }
  return decode_http_text(body, content_type);
}

}  // namespace

std::expected<std::string, std::string> fetch_cdn_manifest(const std::string& url,
                                                           std::chrono::milliseconds total_timeout) {
  return fetch_text(url, total_timeout, MAX_TEXT_BODY, "32 MiB");
}

// A usable line needs at least 66 characters: 64 hex digits, one blank and one character of the
// name. Both "<digest>  a.zip" and "<digest> *a.zip" name "a.zip". Repeated lines with the same
// digest (compared lower-cased) are accepted. Lines with differing digests give an error, and no
// matching line gives none.
std::expected<std::optional<std::string>, std::string> digest_for_file(std::string_view shasums,
                                                                      std::string_view file_name) {
  std::optional<std::string> found;
  for (std::string_view rest : split_lines(shasums)) {
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    if (rest.size() < 66 || !is_hex_digest(rest.substr(0, 64))) continue;
    std::string_view digest = rest.substr(0, 64);
    rest.remove_prefix(64);
    // "<digest>  <name>" (text mode) or "<digest> *<name>" (binary mode).
    if (rest.front() != ' ' && rest.front() != '\t') continue;
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.starts_with('*')) rest.remove_prefix(1);
    if (rest != file_name) continue;
    // Two different digests for one file leave nothing to check it by: neither is taken.
    std::string lower = to_lower_ascii(digest);
    if (found && *found != lower)
      return std::unexpected("校验文件中 " + std::string(file_name) + " 有多个不同的校验值，无法校验");
    found = std::move(lower);
  }
  return found;
}

// There are three outcomes: the digest, a failed fetch, or a file with no line (or conflicting
// lines) for the name.
std::expected<std::string, std::string> fetch_node_sha256(const std::string& url, const std::string& file_name,
                                                          std::chrono::milliseconds total_timeout) {
  auto text = fetch_text(url, total_timeout, MAX_SHASUMS_BODY, "1 MiB");
  if (!text) return std::unexpected("获取校验文件失败: " + text.error());
  auto digest = digest_for_file(*text, file_name);
  if (!digest) return std::unexpected(digest.error());
  if (*digest) return **digest;
  return std::unexpected("校验文件中没有 " + file_name + " 的校验值");
}

// ---------------------------------------------------------------------------------------------
// verify_api_key

namespace {

// A chat completion is a JSON object with its "choices"; a login page or a wrong path answers 200
// with something else.
bool reads_as_chat_completion(std::string_view body) {
  auto doc = read_json(body, outside_json_bounds());
  if (!doc || !doc->is_object()) return false;
  auto choices = doc->find("choices");
  return choices != doc->end() && choices->is_array();
}

// An error page (a proxy's, a login wall's) rather than the API's text: HTML by its type or its start.
bool reads_as_markup(std::string_view text, std::string_view content_type) {
  // Only the media type before ';' is compared, so "text/html; charset=utf-8" counts as markup.
  std::string type = to_lower_ascii(trim(content_type.substr(0, content_type.find(';'))));
  if (type == "text/html" || type == "application/xhtml+xml") return true;
  return trim(text).starts_with('<');
}

// The page's title as plain text, white space collapsed; empty when it has none.
std::string page_title(std::string_view page) {
  // The search runs on a lowered copy, and the title is cut from the original at the same offsets,
  // which ASCII lowering keeps in place.
  const std::string lower = to_lower_ascii(page);
  auto open = lower.find("<title");
  if (open == std::string::npos) return {};
  auto start = lower.find('>', open);
  if (start == std::string::npos) return {};
  // ++start moves past the '>'. Without "</title" the title runs to the end of the page.
  auto end = lower.find("</title", ++start);
  std::string_view raw = page.substr(start, (end == std::string::npos ? page.size() : end) - start);
  static constexpr std::pair<std::string_view, std::string_view> entities[] = {
      {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", " "}};
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    auto entity = std::find_if(std::begin(entities), std::end(entities),
                               [&](const auto& e) { return contains_ci(raw.substr(i, e.first.size()), e.first); });
    char c = raw[i];
    if (entity != std::end(entities)) {
      out += entity->second;
      i += entity->first.size();
    } else {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        if (!out.empty() && out.back() != ' ') out += ' ';
      } else {
        out += c;
      }
      ++i;
    }
  }
  return std::string(utf8_truncate(trim(out), 120));
}

// What a refused key test shows of the answer: the start of its text, the key masked (a provider
// may echo it); of a web page only its title, never its markup.
std::string failure_detail(std::string_view text, std::string_view content_type, std::string_view api_key) {
  // The key is masked before either check, so neither a title nor the start of the text can show
  // it.
  const std::string masked = mask_secret(text, api_key);
  if (!reads_as_markup(masked, content_type)) return std::string(utf8_truncate(masked, 200));
  const std::string title = page_title(masked);
  return "应答是一个网页，不是 API 的应答" + (title.empty() ? std::string() : "（" + title + "）");
}

}  // namespace

// Sends the smallest chat completion. Success needs a 2xx status and a body whose "choices" is an
// array. Any other 2xx answer means the address is wrong. 401 and 403 mean the key was refused,
// and any other status is a failed request.
std::expected<std::string, std::string> verify_api_key(const std::string& base_url, const std::string& api_key,
                                                       const std::string& model_id,
                                                       std::chrono::milliseconds total_timeout) {
  std::string base = base_url;
  while (!base.empty() && base.back() == '/') base.pop_back();

  std::string payload;
  try {
    // nlohmann::json keeps its keys sorted, which is the order the body is written in.
    nlohmann::json body = {{"max_tokens", 5},
                           {"messages", nlohmann::json::array({{{"content", "Hi"}, {"role", "user"}}})},
                           {"model", model_id},
                           {"stream", false}};
    payload = body.dump();
  } catch (const std::exception& e) {
    return std::unexpected(std::string("JSON 序列化错误: ") + e.what());
  }

  HttpRequest req;
  req.method = "POST";
  req.url = base + "/chat/completions";
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + api_key}};
  req.body = std::move(payload);
  req.total_timeout = total_timeout;
  req.connect_timeout = total_timeout;
  req.max_redirects = 10;
  long status = 0;
  std::string content_type, body;
  req.on_head = [&](const HttpResponseHead& h) {
    status = h.status;
    content_type = header_value(h, "content-type").value_or("");
    return true;
  };
  // Only the start of the body is shown; the rest is read and dropped.
  req.on_body = [&](const char* d, std::size_t n) {
    // Only the first 64 KiB are kept: a first chunk of 100 KiB keeps 65,536 bytes, and every later
    // chunk is dropped.
    if (body.size() < 64 * 1024) body.append(d, std::min(n, 64 * 1024 - body.size()));
    return true;
  };
  auto resp = http_request(req);
  // A status of 0 means no head arrived, so there is no answer to judge.
  if (status == 0) {
    // The key never appears in the cause: it travels only in a header, which the client does not echo.
    return std::unexpected("请求失败: " + (resp ? std::string("no response head") : resp.error().message));
  }
  // A body that could not be read completely counts as empty.
  std::string text = resp ? decode_http_text(body, content_type) : std::string();
  if (status >= 200 && status <= 299) {
    if (reads_as_chat_completion(text)) return fmt::format("API 验证成功 (HTTP {})", status);
    return std::unexpected(fmt::format("该地址不像是 API 地址：应答不是 API 的 JSON (HTTP {})，请检查 API 地址", status));
  }
  const std::string detail = failure_detail(text, content_type, api_key);
  // 401 and 403 get a message of their own that names the key; every other failure status shares
  // the general message.
  if (status == 401 || status == 403) return std::unexpected(fmt::format("API Key 无效或已过期 (HTTP {}): {}", status, detail));
  return std::unexpected(fmt::format("API 请求失败 (HTTP {}): {}", status, detail));
}

}  // namespace tw
