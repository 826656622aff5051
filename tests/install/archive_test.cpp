// Extraction into a destination: placement, overwriting, modes and times, and the refusal of
// everything that would write outside it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/install/archive.hpp"
#include "install_support.hpp"

namespace {

using namespace twinst;
using tw::ExtractError;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Selects which extraction routine extract_items calls: extract_zip, unpack_tar_gz, or
// unpack_tar_gz_counted with a sink, so each parameterised test runs once per routine.
enum class Mode { zip, tar_whole, tar_counted };

// Gives the suffix of each parameterised test name through the generator passed to
// INSTANTIATE_TEST_SUITE_P; tar_counted is reached through default.
const char* mode_name(Mode m) {
  switch (m) {
    case Mode::zip: return "zip";
    case Mode::tar_whole: return "tar_whole";
    default: return "tar_counted";
  }
}

// The result of one extraction in one shape for all three routines. stage and message are set only
// when ok is false. counts is filled only by the counted tar routine. lines holds the sink's log
// lines, which only the counted routine receives, so it stays empty for zip and tar_whole.
struct Outcome {
  bool ok = false;
  ExtractError::Stage stage = ExtractError::Stage::open;
  std::string message;
  tw::ExtractCounts counts;
  std::vector<std::string> lines;
};

// Writes the items in the format of `mode`, then extracts them into `dest`.
Outcome extract_items(Mode mode, const fs::path& archive_dir, const fs::path& dest, const std::vector<ArchiveItem>& items) {
  // One archive name per format inside archive_dir, so each call overwrites the previous archive
  // of that format.
  fs::path archive = archive_dir / (mode == Mode::zip ? "a.zip" : "a.tar.gz");
  write_archive(archive, mode == Mode::zip ? ArchiveFormat::zip : ArchiveFormat::tar_gz, items);
  fs::create_directories(dest);
  Outcome o;
  // Passed only to unpack_tar_gz_counted; the other two routines take no sink.
  RecordingSink sink;
  if (mode == Mode::zip) {
    auto r = tw::extract_zip(archive, dest);
    o.ok = r.has_value();
    // The comma operator assigns both fields, but only on failure.
    if (!r) o.stage = r.error().stage, o.message = r.error().message;
  } else if (mode == Mode::tar_whole) {
    auto r = tw::unpack_tar_gz(archive, dest);
    o.ok = r.has_value();
    if (!r) o.stage = r.error().stage, o.message = r.error().message;
  } else {
    auto r = tw::unpack_tar_gz_counted(archive, dest, &sink);
    o.ok = r.has_value();
    if (r) o.counts = *r;
    else o.stage = r.error().stage, o.message = r.error().message;
  }
  // Read after every mode; for zip and tar_whole nothing was logged, so lines is empty.
  o.lines = sink.log_lines();
  return o;
}

// "good.txt" then a refused entry: ZIP stops at it, tar passes over it (counted: one skipped, told once).
void expect_second_entry_refused(Mode mode, const Outcome& o, const std::string& why) {
  // Encodes the three different reactions to a refused second entry after "good.txt". ZIP fails
  // with stage extract and a message containing `why`. Whole tar succeeds with the entry left out.
  // Counted tar succeeds with extracted 1, skipped 1, and exactly one warning line that starts
  // with the skip prefix and contains `why`.
  switch (mode) {
    case Mode::zip:
      ASSERT_FALSE(o.ok);
      EXPECT_EQ(o.stage, ExtractError::Stage::extract);
      EXPECT_THAT(o.message, HasSubstr(why));
      break;
    case Mode::tar_whole:
      EXPECT_TRUE(o.ok) << o.message;  // the entry is simply not written
      break;
    case Mode::tar_counted:
      ASSERT_TRUE(o.ok) << o.message;
      EXPECT_EQ(o.counts.extracted, 1u);
      EXPECT_EQ(o.counts.skipped, 1u);
      ASSERT_EQ(o.lines.size(), 1u);
      EXPECT_THAT(o.lines[0], StartsWith("⚠️ 跳过条目 "));
      EXPECT_THAT(o.lines[0], HasSubstr(why));
      break;
  }
}

// Fixture run for each Mode; every test gets a fresh TempDir, so cases never see each other's
// files.
class ArchiveTest : public ::testing::TestWithParam<Mode> {
 protected:
  TempDir tmp{"tw-archive-"};
  // Creates the folder on every call, which is harmless because create_directories accepts an
  // existing folder.
  fs::path archives() {
    fs::create_directories(tmp / "archives");
    return tmp / "archives";
  }
  // The destination sits inside a folder that must stay exactly as it was.
  fs::path outside() { return tmp / "outside"; }
  // The destination is nested in outside(), so any escape by one level shows up in
  // outside_listing.
  fs::path dest() { return outside() / "dest"; }
  // Creates outside() before each test, so tree_listing(outside()) has a folder to walk even when
  // dest() was never made.
  void SetUp() override { fs::create_directories(outside()); }
  // Everything in `outside` apart from the destination tree.
  std::vector<std::string> outside_listing() {
    std::vector<std::string> out;
    for (const auto& p : tree_listing(outside()))
      if (p != "dest" && !p.starts_with("dest/")) out.push_back(p);
    return out;
  }
};

// Only exact, lower-case endings count. ".zip" alone is a zip, "a.tar" and "a.tar.gz.part" are not
// archives, and the empty path gives none.
TEST(ArchiveKind, EndingsAreExactAndCaseSensitive) {
  struct Case {
    const char* path;
    tw::ArchiveKind kind;
  } cases[] = {
      {"node.tar.gz", tw::ArchiveKind::tar_gz}, {"x.tgz", tw::ArchiveKind::tar_gz},   {"a.zip", tw::ArchiveKind::zip},
      {".zip", tw::ArchiveKind::zip},           {"a.ZIP", tw::ArchiveKind::none},     {"a.TAR.GZ", tw::ArchiveKind::none},
      {"a.7z", tw::ArchiveKind::none},          {"zip", tw::ArchiveKind::none},       {"a.tar", tw::ArchiveKind::none},
      {"a.tar.gz.part", tw::ArchiveKind::none}, {"", tw::ArchiveKind::none},
  };
  for (const auto& c : cases) EXPECT_EQ(tw::archive_kind(c.path), c.kind) << c.path;
}

TEST(ArchiveNames, UnsafeNamesAreRefusedAndDotsDropped) {
  // Each refused form is one way to climb or to leave the root: parent steps with either
  // separator, absolute paths, drive-relative names such as "C:x", UNC-style names, and a bare
  // "..".
  for (const char* bad : {"../x", "/abs", "a/../../x", "C:x", "c:\\x", "..\\x", "a\\..\\..\\x", "\\\\srv\\share\\x", ".."})
    EXPECT_FALSE(tw::safe_entry_parts(bad).has_value()) << bad;
  // Leading "./", doubled slashes, inner "." and a trailing slash are all dropped; "a/b/c" is what
  // remains.
  EXPECT_EQ(*tw::safe_entry_parts("./a//b/./c/"), (std::vector<std::string>{"a", "b", "c"}));
  // A backslash splits components like a slash does, so "a\\b" gives two parts.
  EXPECT_EQ(*tw::safe_entry_parts("a\\b"), (std::vector<std::string>{"a", "b"}));
  // A name made only of "." is accepted with no parts at all, which is not the same as a refusal.
  EXPECT_TRUE(tw::safe_entry_parts("./")->empty());
}

// join_text adds "/" only when the base lacks a trailing separator. It leaves mixed "/" and "\\"
// untouched, and an empty base gives the bare name.
TEST(ArchiveNames, JoinKeepsTheCallersSeparators) {
  EXPECT_EQ(tw::join_text("/i/tools", "node-x"), "/i/tools/node-x");
  EXPECT_EQ(tw::join_text("/i/tools/", "node-x"), "/i/tools/node-x");
  EXPECT_EQ(tw::join_text("C:\\i/tools\\", "n"), "C:\\i/tools\\n");
  EXPECT_EQ(tw::join_text("", "n"), "n");
}

TEST_P(ArchiveTest, HostileNamesWriteNothingOutside) {
  const Mode mode = GetParam();
  // The absolute name points inside outside(), so if it were written, outside_listing would show
  // "abs-evil" and the first check would fail.
  for (std::string bad : {std::string("../evil"), (outside() / "abs-evil").string(), std::string("a/../../evil"),
                          std::string("C:evil"), std::string("..\\evil")}) {
    SCOPED_TRACE(bad);
    // Each hostile name starts from an empty destination; extract_items recreates the folder.
    fs::remove_all(dest());
    auto o = extract_items(mode, archives(), dest(), {file_item("good.txt", "ok"), file_item(bad, "pwned")});
    EXPECT_TRUE(outside_listing().empty());
    // A ZIP stops at the refused entry and leaves nothing; tar passes over it.
    EXPECT_EQ(tree_listing(dest()), mode == Mode::zip ? std::vector<std::string>{} : std::vector<std::string>{"good.txt"});
    expect_second_entry_refused(mode, o, "不安全的条目路径");
  }
}

TEST_P(ArchiveTest, SymlinkEntriesCannotLeadOut) {
  const Mode mode = GetParam();
  fs::create_directories(outside() / "target");
  struct Case {
    const char* what;
    std::vector<ArchiveItem> items;
  };
  // Each case puts a symlink first and then something that would pass through it. The expected
  // result is that target stays empty and no link ends up pointing out of dest.
  std::vector<Case> cases = {
      {"link to parent, then a file through it", {symlink_item("lnk", ".."), file_item("lnk/f", "pwned")}},
      {"absolute link, then a file through it",
       {symlink_item("abs", (outside() / "target").string()), file_item("abs/f", "pwned")}},
      {"deep climb", {dir_item("d/"), symlink_item("d/up", "../../target"), file_item("d/up/f", "pwned")}},
      // l1 stays inside on its own; l2 would climb out through it.
      {"chain through another link", {dir_item("d/"), symlink_item("d/l1", ".."), symlink_item("l2", "d/l1/..")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest());
    auto o = extract_items(mode, archives(), dest(), c.items);
    // The only thing allowed beside dest is the pre-made "target" folder.
    EXPECT_EQ(outside_listing(), std::vector<std::string>{"target"});
    EXPECT_TRUE(fs::is_empty(outside() / "target"));
    if (mode == Mode::zip) {
      EXPECT_FALSE(o.ok);
      EXPECT_THAT(o.message, HasSubstr("链接指向目标目录之外"));
    } else {
      EXPECT_TRUE(o.ok) << o.message;
    }
    // No link that leaves the destination exists afterwards.
    for (const auto& rel : tree_listing(dest())) {
      fs::path p = dest() / rel;
      if (!fs::is_symlink(p)) continue;
      auto resolved = fs::weakly_canonical(p);
      EXPECT_TRUE(resolved.string().starts_with(fs::canonical(dest()).string())) << rel << " -> " << resolved;
    }
  }
}

// Links already on disk must never be followed. A directory link inside dest must stop the write,
// a file link must be replaced rather than written through, and an archive link through a foreign
// link must not be made.
TEST_P(ArchiveTest, LinksAlreadyOnDiskAreNeverFollowed) {
  const Mode mode = GetParam();
  fs::create_directories(outside() / "target");
  write_text(outside() / "secret", "keep");
  // A directory link planted inside the destination: a file below it must not land outside.
  fs::create_directories(dest());
  fs::create_directory_symlink(outside() / "target", dest() / "pre");
  auto o = extract_items(mode, archives(), dest(), {file_item("pre/f", "pwned")});
  EXPECT_TRUE(fs::is_empty(outside() / "target"));
  // Counted tar skips the entry under the planted link. The other two modes fail with stage
  // extract and a message mentioning the symbolic link.
  if (mode == Mode::tar_counted) {
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.counts.skipped, 1u);
  } else {
    ASSERT_FALSE(o.ok);
    EXPECT_EQ(o.stage, ExtractError::Stage::extract);
    EXPECT_THAT(o.message, HasSubstr("符号链接"));
  }

  // A file link in place of an archive file is replaced, not written through.
  fs::create_symlink(outside() / "secret", dest() / "f.txt");
  // The same dest is reused, so "pre" is still present; only f.txt is checked here.
  o = extract_items(mode, archives(), dest(), {file_item("f.txt", "new")});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(read_text(outside() / "secret"), "keep");
  EXPECT_FALSE(fs::is_symlink(dest() / "f.txt"));
  EXPECT_EQ(read_text(dest() / "f.txt"), "new");

  // An archive link may not point through a foreign link either.
  fs::create_symlink(outside(), dest() / "ext");
  // ok is not checked, because every mode may either skip or refuse. The only requirement is that
  // no "lnk" of any kind exists.
  o = extract_items(mode, archives(), dest(), {symlink_item("lnk", "ext/secret")});
  EXPECT_FALSE(fs::exists(fs::symlink_status(dest() / "lnk")));
}

// Relative links that stay inside the tree are kept. Hard links are made only when their target is
// inside the tree.
TEST_P(ArchiveTest, LinksInsideTheTreeAndHardLinksWork) {
  const Mode mode = GetParam();
  auto o = extract_items(mode, archives(), dest(),
                         {file_item("lib/npm/bin/npm-cli.js", "cli", 0755), symlink_item("bin/npm", "../lib/npm/bin/npm-cli.js"),
                          file_item("a.txt", "shared")});
  ASSERT_TRUE(o.ok) << o.message;
  // The link text is kept exactly as stored, not rewritten to an absolute path.
  EXPECT_EQ(fs::read_symlink(dest() / "bin/npm"), "../lib/npm/bin/npm-cli.js");
  EXPECT_EQ(read_text(dest() / "bin/npm"), "cli");
  if (mode == Mode::zip) return;  // ZIP has no hard links
  fs::remove_all(dest());
  o = extract_items(mode, archives(), dest(),
                    {file_item("a.txt", "shared"), hardlink_item("b.txt", "a.txt"), hardlink_item("c.txt", "../x")});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_TRUE(fs::equivalent(dest() / "a.txt", dest() / "b.txt"));
  EXPECT_FALSE(fs::exists(dest() / "c.txt"));
  // Only the counted routine reports the refused hard link; the other tar routine drops it
  // silently.
  if (mode == Mode::tar_counted) {
    EXPECT_EQ(o.counts.skipped, 1u);
  }
}

// Setuid (04000) and setgid (02000) bits are dropped, while the rwx bits are kept after the
// process umask.
TEST_P(ArchiveTest, ModesKeepExecBitsAndDropSetIdBits) {
  const Mode mode = GetParam();
  auto o = extract_items(mode, archives(), dest(),
                         {file_item("bin/tool", "#!/bin/sh\necho ran\n", 04755), file_item("bin/grp", "x", 02775),
                          file_item("plain.txt", "x", 0644), file_item("ro.txt", "x", 0444)});
  ASSERT_TRUE(o.ok) << o.message;
  // Masks with 07777 so that only the permission and set-id bits are compared.
  auto perm = [&](const char* rel) { return unsigned(fs::status(dest() / rel).permissions()) & 07777; };
  // umask can only be read by setting it, so the old value is taken with umask(0) and put back on
  // the next line. Example: with mask 022, 0755 stays 0755 and 0644 stays 0644.
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(perm("bin/tool"), 0755u & ~mask);
  EXPECT_EQ(perm("bin/grp") & 07000u, 0u);
  EXPECT_EQ(perm("plain.txt"), 0644u & ~mask);
  // The executable really runs.
  tw::ProcessSpec proc_spec;
  proc_spec.program = (dest() / "bin/tool").string();
  auto run = tw::run_process(proc_spec);
  ASSERT_TRUE(run.has_value());
  EXPECT_EQ(run->out, "ran\n");
  // A re-run replaces read-only files and keeps files the archive does not hold.
  write_text(dest() / "mine.txt", "mine");
  // A read-only 0444 file from the first run must still be overwritten, and mine.txt, which is
  // absent from the archive, must survive.
  o = extract_items(mode, archives(), dest(), {file_item("ro.txt", "second", 0444)});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(read_text(dest() / "ro.txt"), "second");
  EXPECT_EQ(read_text(dest() / "mine.txt"), "mine");
}

// Names in the archive and the destination path both hold non-ASCII characters and spaces; an
// empty directory entry must still create its folder.
TEST_P(ArchiveTest, ChineseNamesAndADestinationWithSpaces) {
  const Mode mode = GetParam();
  fs::path d = outside() / "安装 目录 x";
  auto o = extract_items(mode, archives(), d, {file_item("包/文件 一.txt", "内容"), dir_item("空 目录/")});
  ASSERT_TRUE(o.ok) << o.message;
  EXPECT_EQ(read_text(d / "包/文件 一.txt"), "内容");
  EXPECT_TRUE(fs::is_directory(d / "空 目录"));
}

TEST_P(ArchiveTest, EntriesDeeperOrLongerThanThePathLimitsAreRefused) {
  const Mode mode = GetParam();
  std::string deep;
  // 1,100 components of "d/" give 2,200 bytes of name, 1,100 folders deep.
  for (int i = 0; i < 1100; ++i) deep += "d/";  // 2.2 KB of name, 1,100 levels of folders
  std::string long_path;
  // Twenty 250-character components plus slashes come to 5,020 bytes.
  for (int i = 0; i < 20; ++i) long_path += std::string(250, 'p') + "/";  // 5 KB, past PATH_MAX
  // The middle case is a single 256-character component, too long as one name.
  for (std::string bad : {deep + "f", std::string(256, 'n'), long_path + "f"}) {
    SCOPED_TRACE(bad.substr(0, 40));
    fs::remove_all(dest());
    auto o = extract_items(mode, archives(), dest(), {file_item("good.txt", "ok"), file_item(bad, "x")});
    // Not one folder of the refused entry is made (nothing at all for a ZIP, which stops there).
    EXPECT_EQ(tree_listing(dest()), mode == Mode::zip ? std::vector<std::string>{} : std::vector<std::string>{"good.txt"});
    // Only the word for "entry" is required, because the three cases may produce different refusal
    // messages.
    expect_second_entry_refused(mode, o, "条目");
  }
}

TEST_P(ArchiveTest, AnArchiveExpandingPastTheBoundIsRefusedWhole) {
  const Mode mode = GetParam();
  // The bound is 1 << 20 = 1,048,576 bytes, and that number is quoted in the expected message.
  ScopedEnv bound({{"TIDEWELLTOOL_ARCHIVE_MAX_EXPANDED_BYTES", std::to_string(1 << 20)}});
  // A few KB of archive that expands to 3 MiB of zeros.
  auto o = extract_items(mode, archives(), dest(),
                         {file_item("a.txt", "first"), file_item("zeros.bin", std::string(3 << 20, '\0'))});
  ASSERT_FALSE(o.ok);
  EXPECT_EQ(o.stage, ExtractError::Stage::extract);
  EXPECT_EQ(o.message, "归档解压后超过 1048576 字节的上限，拒绝解压");
  // The refusal comes before anything is written, so a.txt is absent even though it is tiny and
  // comes first.
  EXPECT_TRUE(tree_listing(dest()).empty());  // nothing half-written, not even the first file
  // 64u << 10 = 65,536 bytes, which shows a small archive can expand past the bound.
  EXPECT_LT(fs::file_size(archives() / (mode == Mode::zip ? "a.zip" : "a.tar.gz")), 64u << 10);

  // Within the bound it unpacks as usual.
  ScopedEnv roomy({{"TIDEWELLTOOL_ARCHIVE_MAX_EXPANDED_BYTES", std::to_string(4 << 20)}});
  auto ok = extract_items(mode, archives(), dest(), {file_item("zeros.bin", std::string(3 << 20, '\0'))});
  ASSERT_TRUE(ok.ok) << ok.message;
  EXPECT_EQ(fs::file_size(dest() / "zeros.bin"), 3u << 20);
}

// A ZIP whose headers claim 10 bytes for a member of 3 MiB gets past the survey; the bytes really
// written are counted, and the refusal leaves nothing, not even the members before it.
TEST(ArchiveZip, SizesThatLieAreCaughtByTheBytesWrittenAndLeaveNothing) {
  TempDir tmp("tw-archive-");
  ScopedEnv bound({{"TIDEWELLTOOL_ARCHIVE_MAX_EXPANDED_BYTES", std::to_string(1 << 20)}});
  fs::path zip = tmp / "lying.zip";
  write_archive(zip, ArchiveFormat::zip,
                {file_item("node-v1/bin/node", "#!/bin/sh\n", 0755), file_item("node-v1/big.bin", std::string(3 << 20, 'z'))});
  std::string bytes = read_text(zip);
  // Little-endian writer for the 32-bit fields of the ZIP format.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = char((v >> (8 * i)) & 0xff);
  };
  auto get32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Little-endian reader: it starts at the most significant byte (at + 3) and shifts down to at.
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
  };
  // Every record that states the big member's size (local header, data descriptor, central
  // directory) now says 10 bytes.
  int patched = 0;
  // Scans every byte offset for a record signature; at + 30 < size keeps the local-header reads in
  // range.
  for (std::size_t at = 0; at + 30 < bytes.size(); ++at) {
    // Local file header: the name starts at offset 30 and the uncompressed size is at 22.
    if (get32(at) == 0x04034b50 && bytes.compare(at + 30, 15, "node-v1/big.bin") == 0) {
      // A zero size means the real sizes are in a data descriptor, so only a non-zero size is
      // patched here.
      if (get32(at + 22) != 0) put32(at + 22, 10), ++patched;
    } else if (get32(at) == 0x08074b50 && get32(at + 12) == (3u << 20)) {
      put32(at + 12, 10), ++patched;
    } else if (get32(at) == 0x02014b50 && bytes.compare(at + 46, 15, "node-v1/big.bin") == 0) {
      put32(at + 24, 10), ++patched;
    }
  }
  // At least one record must have been changed, otherwise the test would not be lying about
  // anything.
  ASSERT_GE(patched, 1);
  write_text(zip, bytes);
  fs::path dest = tmp / "tools";
  fs::create_directories(dest);
  write_text(dest / "mine.txt", "mine");
  auto r = tw::extract_zip(zip, dest);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().stage, ExtractError::Stage::extract);
  // Only the file that existed before remains; node-v1/bin/node, written before big.bin, is gone
  // as well.
  EXPECT_EQ(tree_listing(dest), std::vector<std::string>{"mine.txt"});
}

// Runs every TEST_P once per Mode and names each instance with mode_name.
INSTANTIATE_TEST_SUITE_P(Modes, ArchiveTest, ::testing::Values(Mode::zip, Mode::tar_whole, Mode::tar_counted),
                         [](const auto& info) { return std::string(mode_name(info.param)); });

TEST(ArchiveTar, WholeUnpackAppliesTimesCountedDoesNot) {
  TempDir tmp("tw-archive-");
  fs::path archive = tmp / "t.tar.gz";
  write_archive(archive, ArchiveFormat::tar_gz, {dir_item("d/"), file_item("d/f.txt", "x")});
  fs::create_directories(tmp / "whole");
  ASSERT_TRUE(tw::unpack_tar_gz(archive, tmp / "whole").has_value());
  // lstat reads the entry itself, so the mtime is never that of a link target.
  auto secs = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return long(st.st_mtime);
  };
  // The whole-archive routine restores the stored times on files and on directories.
  EXPECT_EQ(secs(tmp / "whole/d/f.txt"), 1600000000);
  EXPECT_EQ(secs(tmp / "whole/d"), 1600000000);
  fs::create_directories(tmp / "counted");
  ASSERT_TRUE(tw::unpack_tar_gz_counted(archive, tmp / "counted", nullptr).has_value());
  // The counted routine leaves the time of extraction, checked only as later than a fixed bound.
  EXPECT_GT(secs(tmp / "counted/d/f.txt"), 1700000000);
}

// A sparse file (as GNU tar stores one) comes back byte for byte: data at each block's offset, holes
// in between and at the end.
TEST(ArchiveTar, SparseFilesComeBackWithTheirHoles) {
  TempDir tmp("tw-archive-");
  fs::create_directories(tmp / "src");
  // The 3 MiB of zeros get "head" at 0, "middle" at 1 MiB and "late" at 2 MiB + 7.
  std::string expected(3 << 20, '\0');
  for (auto [at, text] : {std::pair<std::size_t, std::string>{0, "head"}, {1 << 20, "middle"}, {(2 << 20) + 7, "late"}})
    expected.replace(at, text.size(), text);
  // The write stops at (2 << 20) + 11, the end of "late", and resize_file adds the trailing hole
  // up to 3 MiB.
  write_text(tmp / "src/sparse.bin", expected.substr(0, (2 << 20) + 11));
  fs::resize_file(tmp / "src/sparse.bin", expected.size());
  tw::ProcessSpec tar;
  tar.program = "tar";
  tar.args = {"--sparse", "--hole-detection=raw", "-czf", (tmp / "s.tar.gz").string(), "-C", (tmp / "src").string(), "sparse.bin"};
  auto made = tw::run_process(tar);
  // Skips rather than fails when tar is missing or rejects the GNU sparse options.
  if (!made || !made->success()) GTEST_SKIP() << "no GNU tar to make a sparse archive";
  for (bool counted : {false, true}) {
    fs::path dest = tmp / (counted ? "counted" : "whole");
    fs::create_directories(dest);
    std::optional<ExtractError> failed;
    if (counted) {
      if (auto r = tw::unpack_tar_gz_counted(tmp / "s.tar.gz", dest, nullptr); !r) failed = r.error();
    } else if (auto r = tw::unpack_tar_gz(tmp / "s.tar.gz", dest); !r) {
      failed = r.error();
    }
    ASSERT_FALSE(failed) << failed->message;
    // Compares with == inside EXPECT_TRUE so that a mismatch does not print two 3 MiB strings.
    EXPECT_TRUE(read_text(dest / "sparse.bin") == expected) << dest;
  }
}

TEST(ArchiveTar, SpecialFilesAreNotCreated) {
  TempDir tmp("tw-archive-");
  fs::path archive = tmp / "t.tar.gz";
  // A FIFO entry is neither created nor treated as an error by either tar routine.
  ArchiveItem fifo{ArchiveItem::fifo, "pipe", "", 0644};
  write_archive(archive, ArchiveFormat::tar_gz, {fifo, file_item("f.txt", "x")});
  fs::create_directories(tmp / "whole");
  ASSERT_TRUE(tw::unpack_tar_gz(archive, tmp / "whole").has_value());
  EXPECT_EQ(tree_listing(tmp / "whole"), std::vector<std::string>{"f.txt"});
  fs::create_directories(tmp / "counted");
  auto r = tw::unpack_tar_gz_counted(archive, tmp / "counted", nullptr);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->extracted, 1u);
  EXPECT_EQ(r->skipped, 1u);
  // symlink_status proves nothing of any kind, not even a dangling entry, exists at "pipe".
  EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "counted/pipe")));
}

TEST(ArchiveTar, CountedModeReportsTheFirstFiveProblems) {
  TempDir tmp("tw-archive-");
  std::vector<ArchiveItem> items = {file_item("a", "a plain file where a folder is needed")};
  // "a" is a plain file, so a/b1 … a/b7 cannot get their folder. That leaves extracted 2 (a and
  // ok.txt), skipped 7, and only five warning lines.
  for (int i = 1; i <= 7; ++i) items.push_back(file_item("a/b" + std::to_string(i), "x"));
  items.push_back(file_item("ok.txt", "x"));
  fs::path archive = tmp / "t.tgz";
  write_archive(archive, ArchiveFormat::tar_gz, items);
  fs::create_directories(tmp / "d");
  RecordingSink sink;
  auto r = tw::unpack_tar_gz_counted(archive, tmp / "d", &sink);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->extracted, 2u);
  EXPECT_EQ(r->skipped, 7u);
  auto lines = sink.log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], StartsWith("⚠️ 跳过条目 a/b1: "));
  EXPECT_THAT(lines[4], StartsWith("⚠️ 跳过条目 a/b5: "));
}

// Plain tar bytes of the items (no compression), for damaging by hand.
std::string tar_bytes(const std::vector<ArchiveItem>& items) {
  TempDir tmp("tw-archive-");
  archive* a = archive_write_new();
  archive_write_set_format_ustar(a);
  fs::path p = tmp / "raw.tar";
  archive_write_open_filename(a, p.c_str());
  for (const auto& it : items) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, it.name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, la_int64_t(it.content.size()));
    archive_write_header(a, e);
    archive_write_data(a, it.content.data(), it.content.size());
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
  return read_text(p);
}

// Wraps arbitrary bytes in one gzip stream, using libarchive's raw format with the gzip filter, so
// damaged tar bytes become a .tar.gz.
void gzip_to(const fs::path& out, const std::string& bytes) {
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_open_filename(a, out.c_str());
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_entry_set_size(e, la_int64_t(bytes.size()));
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
}

TEST(ArchiveTar, DamagedHeaderEndsTheListingWithOneWarning) {
  TempDir tmp("tw-archive-");
  std::string raw = tar_bytes({file_item("one.txt", "1"), file_item("two.txt", "2"), file_item("three.txt", "3")});
  // Header 512 bytes plus one data block of 512 for "1" puts the second header at 1024; 148 is
  // where the ustar header checksum field begins.
  raw[1024 + 148] ^= 0x11;  // checksum field of the second header
  gzip_to(tmp / "bad.tar.gz", raw);
  fs::create_directories(tmp / "d");
  RecordingSink sink;
  auto r = tw::unpack_tar_gz_counted(tmp / "bad.tar.gz", tmp / "d", &sink);
  ASSERT_TRUE(r.has_value());
  // one.txt is extracted and the damaged header counts as one skip; three.txt is never reached, so
  // it is not counted.
  EXPECT_EQ(r->extracted, 1u);
  EXPECT_EQ(r->skipped, 1u);
  ASSERT_EQ(sink.log_lines().size(), 1u);
  EXPECT_THAT(sink.log_lines()[0], StartsWith("⚠️ 读取条目失败: "));
  // The whole-archive routine stops at the same place with an error.
  fs::create_directories(tmp / "w");
  auto whole = tw::unpack_tar_gz(tmp / "bad.tar.gz", tmp / "w");
  ASSERT_FALSE(whole.has_value());
  EXPECT_EQ(whole.error().stage, ExtractError::Stage::extract);
}

TEST(ArchiveFailures, OpenReadAndExtractStagesAreToldApart) {
  TempDir tmp("tw-archive-");
  fs::create_directories(tmp / "d");
  // Missing file.
  auto missing = tw::extract_zip(tmp / "none.zip", tmp / "d");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stage, ExtractError::Stage::open);
  // Error number 2 is ENOENT, the missing-file case reported at the open stage.
  EXPECT_THAT(missing.error().message, HasSubstr("os error 2"));
  EXPECT_EQ(tw::unpack_tar_gz_counted(tmp / "none.tgz", tmp / "d", nullptr).error().stage, ExtractError::Stage::open);
  // Not an archive at all.
  write_text(tmp / "text.zip", "just some text, not a zip");
  // A file that exists but is not an archive fails at the read stage, not at open.
  EXPECT_EQ(tw::extract_zip(tmp / "text.zip", tmp / "d").error().stage, ExtractError::Stage::read);
  write_text(tmp / "text.tar.gz", "just some text");
  EXPECT_EQ(tw::unpack_tar_gz_counted(tmp / "text.tar.gz", tmp / "d", nullptr).error().stage, ExtractError::Stage::read);
  // A stored entry with one byte flipped fails its checksum; no half file is left.
  std::string payload(4096, 'A');
  // Two 4096-byte runs of 'A' must appear as plain bytes in the file for the search below to find
  // them.
  write_archive(tmp / "crc.zip", ArchiveFormat::zip, {file_item("first.txt", "fine"), file_item("data.bin", payload)}, true);
  std::string bytes = read_text(tmp / "crc.zip");
  auto at = bytes.find(std::string(64, 'A'));
  ASSERT_NE(at, std::string::npos);
  // Flips one byte inside the stored data of data.bin so its checksum no longer matches.
  bytes[at + 10] = 'B';
  write_text(tmp / "crc.zip", bytes);
  auto crc = tw::extract_zip(tmp / "crc.zip", tmp / "d");
  ASSERT_FALSE(crc.has_value());
  EXPECT_EQ(crc.error().stage, ExtractError::Stage::extract);
  // first.txt was valid and came first, yet it is not left behind either.
  EXPECT_TRUE(tree_listing(tmp / "d").empty());  // not even the entry before it
  // A truncated gzip stream.
  std::string big;
  // Builds a long run of varied digits that does not shrink to a few bytes, so cutting the
  // compressed file in half ends the stream inside big.txt.
  for (int i = 0; i < 20000; ++i) big += std::to_string(i * 7919 % 104729);
  write_archive(tmp / "t.tar.gz", ArchiveFormat::tar_gz, {file_item("big.txt", big), file_item("after.txt", "x")});
  std::string tgz = read_text(tmp / "t.tar.gz");
  // Keeps the first half of the .tar.gz bytes only.
  write_text(tmp / "t.tar.gz", tgz.substr(0, tgz.size() / 2));
  fs::create_directories(tmp / "d2");
  auto trunc = tw::unpack_tar_gz(tmp / "t.tar.gz", tmp / "d2");
  ASSERT_FALSE(trunc.has_value());
  EXPECT_FALSE(fs::exists(tmp / "d2/big.txt"));
}

// Only a folder whose name starts with "node-" and that holds bin/node is picked. The expected
// result is node-c over node-d, and bin/node over node.exe in node-c. A folder named just "node",
// a plain file, and an empty node- folder do not count.
TEST(FindNodeProgram, FirstNodeFolderWithAProgramWins) {
  TempDir tmp("tw-archive-");
  fs::path d = tmp / "tools";
  write_text(d / "node-a-file", "not a folder");
  fs::create_directories(d / "node");
  write_text(d / "node/bin/node", "x");
  fs::create_directories(d / "node-b-empty");
  write_text(d / "node-c/node.exe", "x");
  write_text(d / "node-c/bin/node", "x");
  write_text(d / "node-d/bin/node", "x");
  EXPECT_EQ(tw::find_node_program(d.string()), (d / "node-c/bin/node").string());
  // A trailing slash on the folder gives the same path, without a doubled separator.
  EXPECT_EQ(tw::find_node_program(d.string() + "/"), (d / "node-c/bin/node").string());
  fs::remove_all(d / "node-c");
  fs::remove_all(d / "node-d");
  // With node-c and node-d removed, only "node/bin/node" is left, and it does not match, so the
  // result is empty.
  EXPECT_FALSE(tw::find_node_program(d.string()).has_value());
  EXPECT_FALSE(tw::find_node_program((tmp / "missing").string()).has_value());
}

}  // namespace
