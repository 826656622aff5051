/*
 * Builds the JavaScript that the shell injects into pages or evaluates in them, and parses what
 * pages send back. bridge_script serialises the settings into an object, turns label, version,
 * token and settings into script literals, fills them into the page-side template and wraps the
 * result in an immediately run arrow function. emit_script, guarded_init_script and
 * allow_pattern_for_origin produce the other snippets, and each one puts its location check inside
 * the page. parse_invoke_message reads a page's message text after checking it against the bounds,
 * and can drop the args without parsing them.
 */
#include "shell/bridge_script.hpp"

#include "support/script_literal.hpp"
#include "support/url.hpp"

namespace tw::shell {

namespace {

// Runs only on tidewell: pages and only once, because a second run finds window.__TIDEWELL__ and
// returns early. invoke posts {token, cmd, args} as JSON text and parses the reply, treating
// undefined, null or empty as null. __emit loops over a copy of the listener set, so an unlisten
// call made during delivery is safe. alert and confirm become dialog calls, "_blank" links to
// http(s), mailto or tel go to shell open, and a left press on a drag region starts a drag, or
// toggles maximise on a double click.
constexpr const char* BRIDGE_BODY = R"JS(
  if (location.protocol !== "tidewell:" || window.__TIDEWELL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tidewell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const errorText = (e) => typeof e === "string" ? e : (e && typeof e.message === "string" ? e.message : String(e));
  const invoke = (cmd, args) => {
    let message;
    try {
      message = stringify({ token: @@TOKEN@@, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(errorText(e));
    }
    return post(message).then(
      (r) => (r === undefined || r === null || r === "" ? null : parse(r)),
      (e) => { throw errorText(e); });
  };
  const listeners = new Map();
  const listen = (event, fn) => {
    const key = String(event);
    let set = listeners.get(key);
    if (!set) listeners.set(key, (set = new Set()));
    const entry = { fn };
    set.add(entry);
    return () => { set.delete(entry); };
  };
  const __emit = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try { entry.fn({ event, payload }); } catch (e) { console.error(e); }
    }
  };
  Object.defineProperty(window, "__TIDEWELL__", {
    value: Object.freeze({ label: @@LABEL@@, settings: Object.freeze(@@SETTINGS@@), version: @@VERSION@@, invoke, listen, __emit }),
    writable: true, configurable: true, enumerable: false,
  });
  const text = (m) => (m === undefined ? "" : String(m));
  window.alert = (m) => { invoke("plugin:dialog|message", { message: text(m) }).catch(() => {}); };
  window.confirm = (m) => invoke("plugin:dialog|confirm", { message: text(m) });
  const openable = /^(https?:\/\/|mailto:|tel:)/;
  const attach = () => {
    document.addEventListener("click", (e) => {
      const a = e.target instanceof Element ? e.target.closest("a") : null;
      if (!a || a.target !== "_blank") return;
      const href = a.href;
      if (!href || !openable.test(href)) return;
      e.preventDefault();
      invoke("plugin:shell|open", { path: href }).catch((err) => console.error(err));
    });
    document.addEventListener("mousedown", (e) => {
      if (e.button !== 0 || !(e.target instanceof Element) || !e.target.hasAttribute("data-tidewell-drag-region")) return;
      e.preventDefault();
      const cmd = e.detail === 2 ? "plugin:window|internal_toggle_maximize" : "plugin:window|start_dragging";
      invoke(cmd, {}).catch((err) => console.error(err));
    });
  };
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", attach, { once: true });
  else attach();
)JS";

// Fills @@NAME@@ placeholders in one pass, so inserted text is never scanned again.
std::string fill(std::string_view tpl, const std::map<std::string, std::string>& values) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    // Text is copied in slices between markers; out never receives template text twice.
    auto start = tpl.find("@@", pos);
    if (start == std::string_view::npos) break;
    auto end = tpl.find("@@", start + 2);
    // An unmatched "@@" ends the scan, and the rest of the template is copied as it is.
    if (end == std::string_view::npos) break;
    auto it = values.find(std::string(tpl.substr(start + 2, end - start - 2)));
    // An unknown name is kept verbatim, and pos stops on its closing "@@", which can then open the
    // next marker. For "@@A@@B@@" with only B known as "x": "@@A" is copied, then "@@B@@" is
    // replaced, giving "@@Ax".
    if (it == values.end()) {
      out.append(tpl.substr(pos, end - pos));
      pos = end;
      continue;
    }
    out.append(tpl.substr(pos, start - pos));
    out += it->second;
    pos = end + 2;
  }
  // Copies whatever follows the last replaced marker, or the whole template if nothing matched.
  out.append(tpl.substr(pos));
  return out;
}

}  // namespace

std::string bridge_script(std::string_view label, std::string_view token,
                          const std::map<std::string, std::string>& settings, std::string_view version) {
  // Iterating the std::map inserts keys in sorted order, so the settings object in the script has
  // a stable key order.
  nlohmann::ordered_json s = nlohmann::ordered_json::object();
  for (const auto& [k, v] : settings) s[k] = v;
  std::string body = fill(BRIDGE_BODY, {{"SETTINGS", script_literal(s)},
                                        {"VERSION", script_literal(std::string(version))},
                                        {"LABEL", script_literal(std::string(label))},
                                        {"TOKEN", script_literal(std::string(token))}});
  // The wrapper makes the body's early return legal and keeps its consts out of the page's global
  // scope.
  return "(() => {" + body + "})();\n";
}

std::string emit_script(std::string_view event, const nlohmann::ordered_json& payload) {
  // The origin check runs in the page itself, so a page that has navigated away since the shell
  // looked never sees the payload.
  return "if (location.protocol === \"tidewell:\" && location.host === \"localhost\" && window.__TIDEWELL__) "
         "window.__TIDEWELL__.__emit(" + script_literal(std::string(event)) + ", " + script_literal(payload) + ");";
}

std::string guarded_init_script(std::string_view script, std::string_view origin) {
  // An empty origin means no guard, so the script runs on every page the window loads.
  if (origin.empty()) return std::string(script);
  return "if (location.origin === " + script_literal(std::string(origin)) + ") {\n" + std::string(script) + "\n}\n";
}

std::string allow_pattern_for_origin(std::string_view origin) {
  auto url = parse_url(origin);
  // An origin that does not parse gives an empty pattern.
  if (!url) return {};
  // The pattern matches hosts without ports; the script's own guard checks the port.
  return url->scheme + "://" + url->host + "/*";
}

std::expected<InvokeMessage, std::string> parse_invoke_message(std::string_view text, const JsonBounds& bounds,
                                                              bool with_args) {
  // The raw text is checked against the bounds before parsing, so text that fails them is never
  // parsed.
  if (auto b = check_json_bounds(text, bounds); !b) return std::unexpected("invalid invoke message: " + b.error());
  // Without args, the arguments are skipped while parsing: nothing of them is built.
  nlohmann::json::parser_callback_t skip_args = [](int depth, nlohmann::json::parse_event_t event,
                                                   nlohmann::json& parsed) {
    // Returning false for the top-level "args" key discards that key and its whole value while
    // parsing; keys named "args" deeper down are not affected.
    return !(depth == 1 && event == nlohmann::json::parse_event_t::key && parsed == "args");
  };
  // The false argument turns off exceptions: malformed text yields a discarded value instead of
  // throwing.
  auto j = nlohmann::json::parse(text, with_args ? nullptr : skip_args, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected("invalid invoke message: not a JSON object");
  auto cmd = j.find("cmd");
  if (cmd == j.end() || !cmd->is_string()) return std::unexpected("invalid invoke message: `cmd` must be a string");
  InvokeMessage m;
  m.cmd = cmd->get<std::string>();
  // A missing or non-string token leaves the field as constructed.
  if (auto t = j.find("token"); t != j.end() && t->is_string()) m.token = t->get<std::string>();
  // A missing or null args keeps the default empty object; a value of any other type is passed on
  // as it is.
  if (auto a = j.find("args"); a != j.end() && !a->is_null()) m.args = *a;
  return m;
}

}  // namespace tw::shell
