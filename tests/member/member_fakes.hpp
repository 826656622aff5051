#pragma once
// Loopback stand-ins for the account and report services, and a window shell that records requests.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/window_services.hpp"
#include "loopback_server.hpp"

namespace twtest {

struct SeenRequest {
  std::string method;
  std::string path;
  httplib::Headers headers;
  std::string body;
  // Returns the value that find gives for the name, or nullopt when the request had no such
  // header.
  std::optional<std::string> header(const std::string& name) const {
    auto it = headers.find(name);
    if (it == headers.end()) return std::nullopt;
    return it->second;
  }
};

struct Reply {
  Reply() = default;
  Reply(int s, std::string b, std::string type = "application/json",
        std::vector<std::pair<std::string, std::string>> h = {}, bool cut = false)
      : status(s), body(std::move(b)), content_type(std::move(type)), headers(std::move(h)), cut_short(cut) {}
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  // For example, a 20-byte body is announced as 120 bytes.
  bool cut_short = false;  // announce more bytes than are sent, then drop the connection
};

// A fake HTTP service on 127.0.0.1 with an OS-picked port: records every request and answers by path.
class FakeService {
 public:
  // The request is logged before the path lookup, so unanswered (404) requests also show in
  // requests().
  FakeService() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply r;
      {
        std::lock_guard lock(mu_);
        seen_.push_back({req.method, req.path, {req.headers.begin(), req.headers.end()}, req.body});
        auto it = replies_.find(req.path);
        if (it == replies_.end()) {
          res.status = 404;
          res.set_content("not found", "text/plain");
          return;
        }
        // The reply is copied under the lock and answered after it is released, so slow sends do
        // not hold up other requests.
        r = it->second;
      }
      res.status = r.status;
      for (const auto& [k, v] : r.headers) res.set_header(k, v);
      if (r.cut_short) {
        std::string body = r.body;
        // The provider sends the whole body on its first call and returns false on any later one,
        // ending the response short of the announced length.
        res.set_content_provider(body.size() + 100, r.content_type,
                                 [body](size_t offset, size_t, httplib::DataSink& sink) {
                                   if (offset < body.size()) {
                                     sink.write(body.data() + offset, body.size() - offset);
                                     return true;
                                   }
                                   return false;
                                 });
      } else {
        res.set_content(r.body, r.content_type);
      }
    };
    // ".*" matches every path, so all GET and POST requests reach the same handler.
    http_.server().Get(".*", handler);
    http_.server().Post(".*", handler);
    http_.start();
  }

  std::string url() const { return http_.url(); }
  int port() const { return http_.port(); }
  // A later reply for the same path replaces the earlier one. The key is matched against req.path
  // exactly.
  void reply(const std::string& path, Reply r) {
    std::lock_guard lock(mu_);
    replies_[path] = std::move(r);
  }
  // Returns a copy, so callers can read it while the server keeps logging.
  std::vector<SeenRequest> requests() const {
    std::lock_guard lock(mu_);
    return seen_;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Reply> replies_;
  std::vector<SeenRequest> seen_;
  LoopbackServer http_;  // last: stops serving before the maps above go
};

// A window shell that keeps windows as labels with an address and records every request.
class RecordingWindows final : public tw::WindowServices {
 public:
  struct Window {
    std::string url;
    tw::WebviewWindowRequest window_request;
  };
  bool window_exists(const std::string& label) override {
    std::lock_guard lock(mu_);
    return windows_.contains(label);
  }
  // The call is logged before the duplicate check, so refused creates still appear in calls().
  std::expected<void, std::string> create_window(tw::WebviewWindowRequest window_request) override {
    std::lock_guard lock(mu_);
    calls_.push_back("create " + window_request.label);
    if (windows_.contains(window_request.label)) return std::unexpected("a window labelled " + window_request.label + " already exists");
    auto label = window_request.label;
    auto url = window_request.url;
    windows_[label] = {url, std::move(window_request)};
    return {};
  }
  // Logs and erases even an unknown label, and reports success either way.
  std::expected<void, std::string> close_window(const std::string& label) override {
    std::lock_guard lock(mu_);
    calls_.push_back("close " + label);
    windows_.erase(label);
    return {};
  }
  // Only logs the call; no window state changes.
  std::expected<void, std::string> clear_browsing_data(const std::string& label) override {
    std::lock_guard lock(mu_);
    calls_.push_back("clear " + label);
    return {};
  }
  // Logs the call first, then fails when no window has the label.
  std::expected<void, std::string> focus_window(const std::string& label) override {
    std::lock_guard lock(mu_);
    calls_.push_back("focus " + label);
    if (!windows_.contains(label)) return std::unexpected("window " + label + " not found");
    return {};
  }
  std::optional<std::string> window_url(const std::string& label) override {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.url;
  }

  // Test side: put a window in place, move its page, and drive its navigation handler as the shell would.
  void add(const std::string& label, const std::string& url) {
    std::lock_guard lock(mu_);
    windows_[label] = {url, {}};
  }
  void show_page(const std::string& label, const std::string& url) {
    std::lock_guard lock(mu_);
    // at() throws std::out_of_range for an unknown label rather than adding one.
    windows_.at(label).url = url;
  }
  std::optional<tw::WebviewWindowRequest> window_request(const std::string& label) {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return std::nullopt;
    return it->second.window_request;
  }
  // Calls the handler outside the lock, as the shell's main loop would.
  bool navigate(const std::string& label, const std::string& target) {
    std::function<bool(const std::string&)> handler;
    {
      std::lock_guard lock(mu_);
      handler = windows_.at(label).window_request.on_navigation;
    }
    // The lock is released here because the handler may call close_window or other locking members
    // on this shell. std::mutex is not recursive, so holding it would deadlock.
    bool allowed = handler(target);
    std::lock_guard lock(mu_);
    // The handler may have closed the window, so contains() is checked; operator[] alone would
    // bring a closed label back.
    if (allowed && windows_.contains(label)) windows_[label].url = target;
    return allowed;
  }
  std::vector<std::string> calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void clear_calls() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

 private:
  std::mutex mu_;
  std::map<std::string, Window> windows_;
  std::vector<std::string> calls_;
};

}  // namespace twtest
