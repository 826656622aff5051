#include "shell/web_context.hpp"

#include "lib/app_info.hpp"
#include "shell/grants.hpp"

namespace tw::shell {

std::string website_data_dir() { return std::string(g_get_user_data_dir()) + "/" + APP_IDENTIFIER; }

namespace {

void finish_not_found(WebKitURISchemeRequest* request, const std::string& what) {
  GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", what.c_str());
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

}  // namespace

void WebContext::on_app_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* web = static_cast<WebContext*>(self);
  // The raw address text: GUri would decode and normalise it differently from the path rules.
  std::string_view uri = webkit_uri_scheme_request_get_uri(request);
  if (!is_local_uri(uri)) return finish_not_found(request, std::string(uri));
  auto path = uri.substr(APP_ORIGIN.size());
  path = path.substr(0, path.find_first_of("?#"));
  auto asset = resolve_asset(*web->assets_, path);
  if (!asset) return finish_not_found(request, std::string(path));
  if (web->on_asset_) web->on_asset_(path, asset->bytes.size());
  auto* owned = new std::string(std::move(asset->bytes));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, gint64(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->media_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  // Also as a header, so that the page's fetch() sees the type.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", asset->media_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void WebContext::init() {
  std::string data_dir = website_data_dir();
  std::string cache_dir = std::string(g_get_user_cache_dir()) + "/" + APP_IDENTIFIER;
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr);
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  // As root with no session bus the sandbox can leave the machine unable to start web processes.
  webkit_web_context_set_sandbox_enabled(context_, FALSE);
  webkit_web_context_register_uri_scheme(context_, std::string(APP_SCHEME).c_str(), on_app_scheme_request, this,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(APP_SCHEME).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(APP_SCHEME).c_str());
}

void WebContext::shutdown() {
  if (!context_) return;
  g_object_unref(context_);
  context_ = nullptr;
  // Releasing the context ends the website-data session; give it a moment to reach the disk.
  gint64 until = g_get_monotonic_time() + 200 * 1000;
  while (g_get_monotonic_time() < until) {
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(10 * 1000);
  }
}

}  // namespace tw::shell
