/*
 * load_error_page assembles one self-contained HTML page from fixed markup, the address's origin,
 * the cause text and an advice sentence chosen by about. is_loopback_address tells whether an
 * address is http(s) on this machine.
 */
#include "shell/load_error_page.hpp"

#include "shell/grants.hpp"
#include "support/script_literal.hpp"
#include "support/text.hpp"
#include "support/url.hpp"

namespace tw::shell {

namespace {

// Escapes the five characters that matter in HTML text and quoted attributes; every other byte,
// multibyte UTF-8 included, passes unchanged.
std::string html_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

bool is_loopback_address(std::string_view address) {
  auto url = parse_url(address);
  return url && (url->scheme == "http" || url->scheme == "https") && is_loopback_host(url->host);
}

std::string load_error_page(std::string_view address, std::string_view cause, LoadErrorAbout about) {
  // Only the origin is named: the address may carry a token in its fragment.
  std::string where = origin_of(address);
  // The advice goes in unescaped and is itself markup: the local-service text closes the first
  // paragraph and opens a second, which the shared closing tag after it ends.
  std::string advice = about == LoadErrorAbout::local_service
                           ? "，本机的 Tidewell 服务没有运行。</p>\n<p>请在主窗口的「首页」点击「启动服务」，服务启动后点击下方「重试」。"
                           : "，请检查网络连接或稍后重试。";
  // The retry button reloads the full address, fragment included, passed as a script literal,
  // while the visible text shows only the origin.
  return R"HTML(<!doctype html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>页面无法打开</title>
<style>
body{margin:0;height:100vh;display:flex;align-items:center;justify-content:center;
font-family:"Noto Sans CJK SC","Microsoft YaHei",sans-serif;background:#f8fafc;color:#334155}
main{max-width:360px;padding:24px;text-align:center}
h1{font-size:18px;margin:0 0 8px}
p{font-size:14px;line-height:1.6;margin:0 0 8px;overflow-wrap:anywhere}
.cause{font-size:12px;color:#94a3b8}
button{margin-top:12px;padding:8px 28px;border:0;border-radius:8px;background:#3b82f6;color:#fff;font-size:14px;cursor:pointer}
button:hover{background:#2563eb}
</style></head>
<body><main>
<h1>页面无法打开</h1>
<p>无法连接到 )HTML" + html_escaped(where) + advice + R"HTML(</p>
<p class="cause">)HTML" + html_escaped(lossy_utf8(cause)) + R"HTML(</p>
<button id="retry" type="button">重试</button>
</main>
<script>document.getElementById("retry").onclick=function(){location.replace()HTML" + script_literal(lossy_utf8(address)) +
         R"HTML();};</script>
</body></html>
)HTML";
}

}  // namespace tw::shell
