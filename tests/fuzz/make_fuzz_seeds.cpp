// Writes the generated part of the seed corpora: one invoke message per row of the command table
// and small archives (ZIP, tar, tar.gz) like those the install tests build, hostile names and
// links included. Usage: make_fuzz_seeds OUT_DIR
#include <fstream>

#include "commands/command_table.hpp"
#include "install_support.hpp"
#include "lib/dispatcher.hpp"

namespace {

using namespace twinst;
using nlohmann::json;

// Gives one sample JSON value per argument kind, so that each seeded call decodes successfully.
// The text samples contain a space and multi-byte UTF-8 characters, so the decoder's UTF-8
// handling is exercised from the first run. An app_handle gets null, but the caller never stores
// that value.
json sample_value(tw::ArgKind kind) {
  switch (kind) {
    case tw::ArgKind::text:
    case tw::ArgKind::borrowed_text:
    case tw::ArgKind::opt_text: return "/tmp/tidewell 测试";
    case tw::ArgKind::boolean: return true;
    case tw::ArgKind::u16: return 8080;
    case tw::ArgKind::u32: return 4;
    case tw::ArgKind::u64: return 1048576;
    case tw::ArgKind::i32: return -1;
    case tw::ArgKind::text_list:
    case tw::ArgKind::opt_text_list: return json::array({"--flag", "值"});
    case tw::ArgKind::app_handle: break;
  }
  return nullptr;
}

// Creates the parent folders first, so a seed can go straight into a folder that does not exist
// yet; an existing seed of the same name is truncated and replaced.
void write_file(const fs::path& p, std::string_view bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

// Writes one seed per table row, named after the row's command name. Arguments of kind app_handle
// are left out of the args object, just as the dispatch target's takes_values treats them as
// carrying no value.
void write_dispatch_seeds(const fs::path& dir) {
  for (const auto& row : tw::command_table()) {
    json args = json::object();
    for (const auto& a : row.args)
      if (a.kind != tw::ArgKind::app_handle) args[a.key] = sample_value(a.kind);
    json message = {{"token", "0123456789abcdef"}, {"cmd", row.name}, {"args", args}};
    write_file(dir / row.name, message.dump());
  }
  // Adds one extra seed whose command name carries the "plugin:" prefix, which the dispatch target
  // requires of any call routed as builtin.
  write_file(dir / "builtin", R"({"token":"t","cmd":"plugin:event|listen","args":{"event":"deploy:log","handler":1}})");
}

// The archive target reads a mode byte first: 0 ZIP, 1 and 2 plain tar, 3 tar.gz.
void write_archive_seed(const fs::path& dir, const std::string& name, const std::vector<ArchiveItem>& items) {
  // A single scratch file is rewritten for each form and removed once all four seeds are written.
  const fs::path scratch = dir / ".scratch";
  // Modes 1 and 2 both map to tar, so each tar mode byte gets its own seed; "tree", for example,
  // yields tree-0 through tree-3.
  const std::pair<char, ArchiveFormat> forms[] = {
      {0, ArchiveFormat::zip}, {1, ArchiveFormat::tar}, {2, ArchiveFormat::tar}, {3, ArchiveFormat::tar_gz}};
  for (const auto& [mode, format] : forms) {
    write_archive(scratch, format, items);
    // Each seed is the mode byte followed by the archive's bytes.
    write_file(dir / (name + "-" + std::to_string(int(mode))), std::string(1, mode) + read_text(scratch));
  }
  fs::remove(scratch);
}

void write_archive_seeds(const fs::path& dir) {
  fs::create_directories(dir);
  write_archive_seed(dir, "tree", {dir_item("node-v22/"), dir_item("node-v22/bin/"),
                                   file_item("node-v22/bin/node", "#!/bin/sh\n", 04755),
                                   symlink_item("node-v22/bin/npx", "../lib/npx-cli.js"),
                                   file_item("node-v22/lib/npx-cli.js", "// npx\n"),
                                   hardlink_item("node-v22/bin/node2", "node-v22/bin/node"),
                                   file_item("package/说明.md", "中文\n")});
  write_archive_seed(dir, "hostile-names", {file_item("../evil", "x"), file_item("/abs-evil", "x"),
                                            file_item("a/../../evil", "x"), file_item("C:evil", "x"),
                                            file_item("..\\evil", "x"), file_item("./ok", "x")});
  write_archive_seed(dir, "hostile-links", {symlink_item("lnk", ".."), file_item("lnk/f", "x"),
                                            dir_item("d/"), symlink_item("d/l1", ".."),
                                            symlink_item("l2", "d/l1/.."), file_item("planted/x", "x"),
                                            hardlink_item("h", "../outside/secret")});
  ArchiveItem fifo{ArchiveItem::fifo, "pipe", "", 0644};
  // Puts a FIFO next to conflicting entries: a folder and a file both named "same", and a file "f"
  // that a later entry uses as a folder.
  write_archive_seed(dir, "special", {fifo, dir_item("same/"), file_item("same", "x"), file_item("f", "1"),
                                      file_item("f/g", "2")});
}

}  // namespace

int main(int argc, char** argv) {
  // Exits with status 2 unless exactly one output folder is given.
  if (argc != 2) return 2;
  const fs::path out = argv[1];
  write_dispatch_seeds(out / "dispatch");
  write_archive_seeds(out / "archive");
  return 0;
}
