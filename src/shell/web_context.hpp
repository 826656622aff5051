#pragma once
// The web context every window shares: the app scheme that serves the embedded assets, and the
// website data kept between runs. Main thread only.
#include <webkit2/webkit2.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "lib/assets.hpp"

namespace tw::shell {

class WebContext {
 public:
  // Told of each asset served (path, bytes).
  using AssetHook = std::function<void(std::string_view path, std::size_t bytes)>;
  WebContext(const AssetTable* assets, AssetHook on_asset) : assets_(assets), on_asset_(std::move(on_asset)) {}
  WebContext(const WebContext&) = delete;
  WebContext& operator=(const WebContext&) = delete;

  // The web context, its app scheme and the persistent website data.
  void init();
  // After the last window: releases the web context so that the website data (localStorage)
  // written just before is flushed to disk, waiting at most a short grace period.
  void shutdown();
  WebKitWebContext* get() const { return context_; }

 private:
  static void on_app_scheme_request(WebKitURISchemeRequest* request, gpointer self);

  const AssetTable* assets_;
  AssetHook on_asset_;
  WebKitWebContext* context_ = nullptr;
};

// Where the web view keeps its data between runs: $XDG_DATA_HOME/com.tidewell.app, else
// ~/.local/share/com.tidewell.app.
std::string website_data_dir();

}  // namespace tw::shell
