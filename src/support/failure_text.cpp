/*
 * Turns a failure kind into a fixed sentence in the user's language, followed by the system's or
 * library's own text in full-width parentheses. failure_kind_of_errno sorts the common errno
 * values into those kinds and returns nothing for any other number.
 */
#include "support/failure_text.hpp"

#include <cerrno>

namespace tw {

namespace {

const char* sentence(FailureKind kind) {
  switch (kind) {
    case FailureKind::timed_out: return "网络请求超时";
    case FailureKind::refused: return "无法连接到服务器";
    case FailureKind::name_not_resolved: return "无法解析服务器地址";
    case FailureKind::cut_off: return "连接中途断开";
    case FailureKind::disk_full: return "磁盘空间不足";
    case FailureKind::no_permission: return "没有访问权限";
    case FailureKind::read_only: return "所在磁盘为只读";
    case FailureKind::not_a_folder: return "路径中有一级不是文件夹";
    case FailureKind::is_a_folder: return "该路径是一个文件夹，不是文件";
    case FailureKind::no_program: return "找不到要运行的程序";
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; the
  // sentence is then empty, and explained_cause yields just the parenthesized original.
  return "";
}

}  // namespace

std::string explained_cause(FailureKind kind, std::string_view original) {
  return std::string(sentence(kind)) + "（" + std::string(original) + "）";
}

std::optional<FailureKind> failure_kind_of_errno(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return FailureKind::disk_full;
    case EACCES:
    case EPERM: return FailureKind::no_permission;
    case ETIMEDOUT: return FailureKind::timed_out;
    case ECONNREFUSED: return FailureKind::refused;
    case ECONNRESET:
    case EPIPE: return FailureKind::cut_off;
    case EROFS: return FailureKind::read_only;
    case ENOTDIR: return FailureKind::not_a_folder;
    case EISDIR: return FailureKind::is_a_folder;
    default: return std::nullopt;
  }
}

}  // namespace tw
