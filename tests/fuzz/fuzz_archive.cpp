// Archive extraction into a fresh folder beside a folder that must stay untouched. The first byte
// picks the reader: 0 ZIP, 1 whole tar.gz, 2 tar.gz entry by entry, 3 the rest is already gzip.
// For 1 and 2 the rest is a plain tar that is compressed here, so mutations reach the tar reader.
#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <vector>

#include "commands/install/archive.hpp"
#include "fuzz_support.hpp"

namespace {

namespace fs = std::filesystem;

std::string gzip(std::string_view bytes) {
  std::vector<char> out(bytes.size() + bytes.size() / 8 + 4096);
  std::size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_raw(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_bytes_in_last_block(a, 1);
  FUZZ_CHECK(archive_write_open_memory(a, out.data(), out.size(), &used) == ARCHIVE_OK);
  archive_entry* e = archive_entry_new();
  archive_entry_set_filetype(e, AE_IFREG);
  archive_write_header(a, e);
  archive_write_data(a, bytes.data(), bytes.size());
  archive_entry_free(e);
  archive_write_close(a);
  archive_write_free(a);
  return std::string(out.data(), used);
}

void write_bytes(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(bytes.size()));
}

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.insert(it->path().filename().string());
  return out;
}

bool inside(const fs::path& p, const fs::path& root) {
  auto rel = p.lexically_relative(root);
  return !rel.empty() && *rel.begin() != "..";
}

// Nothing written outside `dest`, the link planted before is unchanged, and what is inside is safe.
void check_box(const fs::path& box, const fs::path& dest, const std::string& archive_name) {
  FUZZ_CHECK((names_in(box) == std::set<std::string>{archive_name, "dest", "outside"}));
  FUZZ_CHECK((names_in(box / "outside") == std::set<std::string>{"secret"}));
  struct stat st {};
  FUZZ_CHECK(::lstat((box / "outside" / "secret").c_str(), &st) == 0);
  FUZZ_CHECK(S_ISREG(st.st_mode) && st.st_nlink == 1 && st.st_size == 4);
  std::ifstream in(box / "outside" / "secret");
  std::string secret((std::istreambuf_iterator<char>(in)), {});
  FUZZ_CHECK(secret == "keep");

  const fs::path real_dest = fs::canonical(dest);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dest, fs::directory_options::none, ec), end; !ec && it != end;
       it.increment(ec)) {
    FUZZ_CHECK(::lstat(it->path().c_str(), &st) == 0);
    FUZZ_CHECK((st.st_mode & 07000) == 0);  // no setuid, setgid or sticky bit
    FUZZ_CHECK(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode));
    const bool planted = it->path() == dest / "planted" && fs::read_symlink(it->path(), ec) == "../outside";
    if (S_ISLNK(st.st_mode) && !planted) {
      std::error_code lec;
      auto target = fs::weakly_canonical(it->path(), lec);
      if (!lec) FUZZ_CHECK(target == real_dest || inside(target, real_dest));  // a loop is harmless
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  twfuzz::Input input(data, size);
  const int mode = input.byte() % 4;
  static unsigned long counter = 0;
  const fs::path box = twfuzz::scratch_root() / std::to_string(counter++);
  const fs::path dest = box / "dest";
  fs::create_directories(dest);
  fs::create_directories(box / "outside");
  write_bytes(box / "outside" / "secret", "keep");
  // A link already on disk: extraction must never write through it.
  fs::create_directory_symlink("../outside", dest / "planted");

  const std::string archive_name = mode == 0 ? "in.zip" : "in.tar.gz";
  const fs::path archive = box / archive_name;
  write_bytes(archive, mode == 1 || mode == 2 ? gzip(input.rest()) : input.rest());

  bool refused = false;
  switch (mode) {
    case 0: {
      auto r = tw::extract_zip(archive, dest);
      if (!r) FUZZ_CHECK(!r.error().message.empty());
      refused = !r;
      break;
    }
    case 1:
    case 3: {
      auto r = tw::unpack_tar_gz(archive, dest);
      if (!r) FUZZ_CHECK(!r.error().message.empty());
      refused = !r;
      break;
    }
    case 2: {
      tw::NullEventSink sink;
      refused = !tw::unpack_tar_gz_counted(archive, dest, &sink);
      break;
    }
  }
  check_box(box, dest, archive_name);
  // A refused archive leaves nothing; no staging folder outlives any extraction.
  if (refused) FUZZ_CHECK((names_in(dest) == std::set<std::string>{"planted"}));
  for (const auto& name : names_in(dest)) FUZZ_CHECK(!name.starts_with(".tw-unpack-"));
  (void)tw::find_node_program(dest.string());
  twfuzz::remove_tree(box);
  return 0;
}
