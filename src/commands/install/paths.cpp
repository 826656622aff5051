/*
 * Keeps a directory on the user's PATH in two places: the per-user registry value, whose entries
 * are joined with ';', and this process's PATH, whose entries are joined with ':'. ensure_path_env
 * checks and canonicalises the directory, then hands it to add_to_user_path. That function asks
 * path_value_with, which compares entries through normalize_path_entry and unicode_lower, whether
 * the registry value already holds it, writes the new value, and then puts the directory in front
 * of the process PATH under environment_mutex. find_in_path and resolve_cli_shim read the same
 * process PATH under the same mutex to locate programs.
 */
#include "commands/install/paths.hpp"

#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <mutex>

#include "commands/install/archive.hpp"
#include "platform/registry.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace tw {

namespace fs = std::filesystem;
using platform::Hive;
using platform::RegType;
using platform::RegValue;

namespace {

// The locale is built once, on the first call, and lives for the whole process. C.UTF-8 is tried
// first and en_US.UTF-8 second. When neither exists the result is locale_t(0), and unicode_lower
// then leaves non-ASCII code points unchanged.
locale_t utf8_ctype() {
  static locale_t loc = [] {
    locale_t l = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
    if (!l) l = ::newlocale(LC_CTYPE_MASK, "en_US.UTF-8", locale_t(0));
    return l;
  }();
  return loc;
}

// The result always has at least one piece. Empty text gives one empty string, and adjacent or
// trailing separators give empty pieces: "a;;b;" splits into "a", "", "b", "". find_in_path relies
// on seeing those empty pieces so that it can skip them.
std::vector<std::string> split_on(std::string_view text, char sep) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(sep, start);
    out.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return out;
}

// A one-character string such as "/" or "\" is left alone, so a root never becomes empty.
// "C:\Tools\\" becomes "C:\Tools".
std::string strip_trailing_separators(std::string s) {
  while (s.size() > 1 && (s.back() == '\\' || s.back() == '/')) s.pop_back();
  return s;
}

// The registry value as text, whatever its string type; anything else reads as empty.
std::string registry_text(const std::optional<RegValue>& v) {
  if (!v || !v->is_string_type()) return {};
  // A multi-string's elements are joined with ';', the separator path_value_with splits on, so
  // each element counts as one PATH entry: {"a", "b"} reads as "a;b".
  if (v->type == RegType::multi_sz) {
    std::string joined;
    for (std::size_t i = 0; i < v->multi.size(); ++i) joined += (i ? ";" : "") + v->multi[i];
    return joined;
  }
  return v->text;
}

}  // namespace

// Decodes one code point at a time. ASCII letters are lowered directly, so 'A'..'Z' still fold
// when no UTF-8 locale exists; other code points go through towlower_l. Invalid bytes come out as
// an encoded U+FFFD, so the result can differ in length and bytes from the input. It is therefore
// only fit for comparisons, never for text to be stored.
std::string unicode_lower(std::string_view text) {
  locale_t loc = utf8_ctype();
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const auto ch = next_utf8_char(text);
    const char32_t c = ch.code_point;  // U+FFFD where the bytes are not UTF-8
    text.remove_prefix(ch.length);
    if (c < 0x80) {
      out += char(c >= 'A' && c <= 'Z' ? c + 32 : c);
    } else {
      append_utf8(out, loc ? char32_t(::towlower_l(wint_t(c), loc)) : c);
    }
  }
  return out;
}

std::string normalize_path_entry(std::string_view entry) {
  return unicode_lower(strip_trailing_separators(std::string(trim(entry))));
}

// The needle is stripped and lowered but not trimmed, while each existing entry is also trimmed.
// For example, "C:\Tools\" against "D:\x; c:\tools" gives none. When the entry is absent, `dir` is
// appended exactly as given, not in its normalised form.
std::optional<std::string> path_value_with(std::string_view old_value, std::string_view dir) {
  std::string needle = unicode_lower(strip_trailing_separators(std::string(dir)));
  for (const auto& piece : split_on(old_value, kRegistryPathSeparator))
    if (normalize_path_entry(piece) == needle) return std::nullopt;
  if (old_value.empty()) return std::string(dir);
  std::string base(old_value);
  while (!base.empty() && base.back() == kRegistryPathSeparator) base.pop_back();
  return base + kRegistryPathSeparator + std::string(dir);
}

std::expected<bool, std::string> add_to_user_path(EventSink& sink, const std::string& dir) {
  // The stand-in store may not hold the key yet; on the real system it always exists.
  if (auto c = platform::create_registry_key(Hive::current_user, kUserEnvironmentKey); !c)
    return std::unexpected(fmt::format("打开注册表 HKCU\\Environment 失败: {}", c.error()));
  // The read can succeed with no value at all. registry_text turns that into "", so the new value
  // is `dir` alone.
  auto current = platform::read_registry_value(Hive::current_user, kUserEnvironmentKey, kUserPathValue);
  if (!current) return std::unexpected(fmt::format("打开注册表 HKCU\\Environment 失败: {}", current.error()));
  std::string old_text = registry_text(*current);
  auto updated = path_value_with(old_text, dir);
  if (!updated) {
    emit_log_line(sink, fmt::format("PATH 中已包含 {}，无需重复添加", dir));
    return false;
  }
  // A missing value, or any type other than expand_sz, is written back as a plain sz.
  RegType type = (*current && (*current)->type == RegType::expand_sz) ? RegType::expand_sz : RegType::sz;
  // The registry is written before the process PATH is touched, so a failed write returns an error
  // with this process's environment unchanged.
  if (auto w = platform::write_registry_value(Hive::current_user, kUserEnvironmentKey, kUserPathValue,
                                              RegValue::string(*updated, type));
      !w)
    return std::unexpected(fmt::format("写入注册表 PATH 失败: {}", w.error()));
  {
    // Read and write under one hold of the lock, so a concurrent change is not lost.
    std::lock_guard lock(environment_mutex());
    const char* p = std::getenv("PATH");
    std::string cur = p ? std::string(p) : std::string();  // raw: entries that are not UTF-8 survive
    // Presence here is a case-insensitive substring test over the whole PATH, not a per-entry
    // comparison. Any entry whose text contains `dir` counts. A new entry goes in front, so
    // find_in_path reaches it before any other copy of the same program.
    if (unicode_lower(cur).find(unicode_lower(dir)) == std::string::npos) {
      // An empty PATH gets no trailing separator: an empty piece would mean the working directory.
      std::string next = cur.empty() ? dir : dir + ":" + cur;
      ::setenv("PATH", next.c_str(), 1);
    }
  }
  // Other programs read the store when they start; there is nothing to broadcast.
  emit_log_line(sink, fmt::format("已将 {} 添加到用户 PATH 环境变量 ✅", dir));
  return true;
}

std::expected<bool, std::string> ensure_path_env(EventSink& sink, const std::string& dir) {
  std::error_code ec;
  if (dir.empty() || !fs::is_directory(fs::path(dir), ec)) return std::unexpected(fmt::format("目录不存在: {}", dir));
  // When canonicalisation fails, the directory text is used as given. Each leading "\\?\" is then
  // removed.
  std::string text = dir;
  if (auto canon = fs::canonical(fs::path(dir), ec); !ec) text = lossy_utf8(canon.string());
  while (text.starts_with("\\\\?\\")) text.erase(0, 4);
  return add_to_user_path(sink, text);
}

std::optional<std::string> find_in_path(std::string_view name) {
  std::string path_value;
  {
    std::lock_guard lock(environment_mutex());
    const char* p = std::getenv("PATH");
    if (!p) return std::nullopt;
    path_value = p;
  }
  for (const auto& piece : split_on(path_value, ':')) {
    // An empty piece would mean the working directory, which must never supply a program.
    if (piece.empty()) continue;
    std::string cand = join_text(piece, name);
    struct stat st {};
    // stat follows links, S_ISREG rejects directories, and access(X_OK) checks execute permission.
    // The first piece that passes all three wins, in PATH order.
    if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
  }
  return std::nullopt;
}

// The folder candidate is only checked with fs::exists, not for being a regular or executable file
// as find_in_path does. An empty `dir` string is treated the same as none.
std::optional<std::string> resolve_cli_shim(const std::optional<std::string>& dir) {
  if (dir && !dir->empty()) {
    std::string cand = join_text(*dir, "tidewell");
    std::error_code ec;
    if (fs::exists(fs::path(cand), ec)) return cand;
  }
  return find_in_path("tidewell");
}

}  // namespace tw
