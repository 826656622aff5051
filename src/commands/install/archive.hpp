#pragma once
// Archive extraction shared by the Node.js runtime, the Tidewell package and its pre-built
// dependencies. Entries are read with libarchive and written by our own code so that every write
// stays inside the destination: unsafe names are refused, links are never followed (neither those
// from the archive nor those already on disk), links may only point inside the destination,
// setuid/setgid/sticky bits are dropped and executable bits are kept.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/events.hpp"

namespace tw {

enum class ArchiveKind { none, zip, tar_gz };

// By the path's ending alone, case-sensitive: ".tar.gz" / ".tgz" → tar.gz, ".zip" → zip.
ArchiveKind archive_kind(std::string_view path);

struct ExtractError {
  enum class Stage {
    open,     // the archive file cannot be opened
    read,     // the archive's directory / listing cannot be read
    extract,  // an entry could not be extracted
  } stage;
  std::string message;
};

struct ExtractCounts {
  std::uint64_t extracted = 0;
  std::uint64_t skipped = 0;
};

// A whole ZIP (central directory); the first refused or failed entry stops it.
std::expected<void, ExtractError> extract_zip(const std::filesystem::path& archive,
                                              const std::filesystem::path& dest);
// A whole gzip-compressed tar with modification times applied; unsafe entries are not written,
// the first failure stops it.
std::expected<void, ExtractError> unpack_tar_gz(const std::filesystem::path& archive,
                                                const std::filesystem::path& dest);
// Entry by entry, counting: a failed or refused entry is skipped and counted; an unreadable
// header ends the listing. With `report`, the first five problems are sent as "deploy:log" lines.
std::expected<ExtractCounts, ExtractError> unpack_tar_gz_counted(const std::filesystem::path& archive,
                                                                 const std::filesystem::path& dest,
                                                                 EventSink* report);

// Splits an entry name into the parts to create below the destination. Refuses absolute names,
// drive letters and "..": "." and empty parts are dropped. Both '/' and '\' separate.
std::expected<std::vector<std::string>, std::string> safe_entry_parts(std::string_view name);

// "<base>/<name>", or base + name when base already ends with a separator, or name alone when
// base is empty. Paths stay as the caller wrote them.
std::string join_text(std::string_view base, std::string_view name);

// The first of node_runtime_folders(dir) holding bin/node (or node.exe): the full path text of
// that program.
std::optional<std::string> find_node_program(const std::string& dir);

}  // namespace tw
