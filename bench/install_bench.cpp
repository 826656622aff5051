// bench-install [--files N] [--mib M] [--runs R] [--dir D]
// Extracts one large generated tar.gz (N files, about M MiB) with our extraction routines
// (unpack_tar_gz and unpack_tar_gz_counted) and with `bsdtar -xf` of the same archive, alternating,
// R times each, and prints one JSON line with the median wall times and the ratios. Not a test: it
// only reports numbers.
#include <archive.h>
#include <archive_entry.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "commands/install/archive.hpp"
#include "support/process.hpp"

namespace fs = std::filesystem;

namespace {

// Text-like data: compressible, but not trivially (the gzip stream has to do real work).
std::string make_content(std::mt19937_64& rng, std::size_t size) {
  // Appends random picks from the 16 words, with a number below 100000 after about one in eight,
  // until there are at least `size` bytes, then cuts to exactly `size`. The modulus 16 must match
  // the array's length. The overshoot is at most 14 bytes, so the reserve avoids reallocation.
  static const char* words[] = {"tidewell ", "gateway ", "node ", "module ", "export ", "function ", "return ",
                                "const ", "{ ", "} ", "\n", "import ", "require(", ");\n", "0x", "async "};
  std::string s;
  s.reserve(size + 16);
  while (s.size() < size) {
    s += words[rng() % 16];
    if (rng() % 8 == 0) s += std::to_string(rng() % 100000);
  }
  s.resize(size);
  return s;
}

void generate(const fs::path& archive_path, int files, std::size_t total_bytes) {
  // A fixed seed makes the same file count and size always produce the same entries.
  std::mt19937_64 rng(42);
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  archive_write_set_filter_option(a, "gzip", "compression-level", "6");
  if (archive_write_open_filename(a, archive_path.c_str()) != ARCHIVE_OK) {
    std::fprintf(stderr, "cannot write %s\n", archive_path.c_str());
    std::exit(1);
  }
  // Average file size, for example 300 MiB over 30000 files gives 10485 bytes. The floor of 1
  // keeps sizes non-zero when there are more files than bytes.
  const std::size_t avg = std::max<std::size_t>(1, total_bytes / std::size_t(files));
  // A few shared buffers of different lengths keep generation fast.
  std::vector<std::string> pool;
  // Each buffer is 4×avg long and file sizes fall in 0..2×avg, so the offset range below is never
  // negative. With a mean of avg per file, the total comes out near M MiB.
  for (int i = 0; i < 16; ++i) pool.push_back(make_content(rng, avg * 4));
  for (int i = 0; i < files; ++i) {
    // Forty files share each pkg directory, and the sub directories cycle by five; for example,
    // file 85 lands in pkg2/lib/sub0.
    std::string name = "package/node_modules/pkg" + std::to_string(i / 40) + "/lib/sub" + std::to_string(i % 5) +
                       "/file" + std::to_string(i) + ".js";
    std::size_t size = std::size_t(rng() % (2 * avg + 1));
    const std::string& src = pool[std::size_t(i) % pool.size()];
    std::size_t off = std::size_t(rng() % (src.size() - size + 1));
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    // Every 50th file is 0755, so extraction has to carry mode bits through.
    archive_entry_set_perm(e, (i % 50 == 0) ? 0755 : 0644);
    archive_entry_set_size(e, la_int64_t(size));
    // A fixed mtime keeps the archive the same across generations.
    archive_entry_set_mtime(e, 1700000000, 0);
    archive_write_header(a, e);
    archive_write_data(a, src.data() + off, size);
    archive_entry_free(e);
  }
  archive_write_close(a);
  archive_write_free(a);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  // For an even count this takes the upper of the two middle values; an empty list gives 0.
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int files = 30000, runs = 3;
  std::size_t mib = 300;
  fs::path dir = fs::temp_directory_path() / "tidewell-bench-install";
  // Options are read in key/value pairs. A trailing key with no value is ignored, and an unknown
  // key exits with status 2.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string k = argv[i];
    if (k == "--files") files = std::atoi(argv[i + 1]);
    else if (k == "--mib") mib = std::size_t(std::atol(argv[i + 1]));
    else if (k == "--runs") runs = std::atoi(argv[i + 1]);
    else if (k == "--dir") dir = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: %s [--files N] [--mib M] [--runs R] [--dir D]\n", argv[0]);
      return 2;
    }
  }
  // bsdtar is found on PATH before any generation or extraction work.
  auto bsdtar = tw::find_program("bsdtar", tw::current_path_env());
  if (!bsdtar) {
    std::fprintf(stderr, "bsdtar is not installed (Debian package libarchive-tools)\n");
    return 1;
  }
  fs::create_directories(dir);
  // The name encodes the file count and MiB, so an archive left by an earlier run with the same
  // parameters is reused rather than generated again.
  const fs::path archive = dir / ("bench-" + std::to_string(files) + "-" + std::to_string(mib) + ".tar.gz");
  if (!fs::exists(archive)) {
    auto t0 = std::chrono::steady_clock::now();
    // Shifting left by 20 turns MiB into bytes.
    generate(archive, files, mib << 20);
    std::fprintf(stderr, "generated %s in %.1f s\n", archive.c_str(), seconds_since(t0));
  }

  std::vector<double> ours, counted, theirs;
  // Each run times the three extractors in a fixed order into the same directory. That directory
  // is emptied before each one, and emptying it is not part of any timing.
  for (int r = 0; r < runs; ++r) {
    const fs::path out = dir / "out";
    auto fresh = [&] {
      fs::remove_all(out);
      fs::create_directories(out);
    };
    fresh();
    auto t0 = std::chrono::steady_clock::now();
    auto u = tw::unpack_tar_gz(archive, out);
    ours.push_back(seconds_since(t0));
    if (!u) {
      std::fprintf(stderr, "unpack_tar_gz failed: %s\n", u.error().message.c_str());
      return 1;
    }
    fresh();
    t0 = std::chrono::steady_clock::now();
    // skipped must be 0, so the counted run has to extract every entry for its time to compare.
    auto c = tw::unpack_tar_gz_counted(archive, out, nullptr);
    counted.push_back(seconds_since(t0));
    if (!c || c->skipped != 0) {
      std::fprintf(stderr, "unpack_tar_gz_counted failed\n");
      return 1;
    }
    fresh();
    tw::ProcessSpec proc_spec;
    proc_spec.program = *bsdtar;
    proc_spec.args = {"-xf", archive.string(), "-C", out.string()};
    t0 = std::chrono::steady_clock::now();
    // This timing includes starting the bsdtar process.
    auto b = tw::run_process(proc_spec);
    theirs.push_back(seconds_since(t0));
    if (!b || b->exit_code != 0) {
      std::fprintf(stderr, "bsdtar failed\n");
      return 1;
    }
  }
  fs::remove_all(dir / "out");
  rusage ru{};
  // Peak RSS covers the whole process, archive generation included; on Linux ru_maxrss is in KiB.
  getrusage(RUSAGE_SELF, &ru);
  // Ratios fall back to 0 when the bsdtar median is 0, avoiding a division by zero.
  double m_ours = median(ours), m_counted = median(counted), m_bsdtar = median(theirs);
  std::printf(
      "{\"files\":%d,\"archive_bytes\":%ju,\"runs\":%d,\"unpack_tar_gz_s\":%.3f,\"unpack_tar_gz_counted_s\":%.3f,"
      "\"bsdtar_s\":%.3f,\"ratio_unpack_vs_bsdtar\":%.2f,\"ratio_counted_vs_bsdtar\":%.2f,\"peak_rss_kib\":%ld}\n",
      files, std::uintmax_t(fs::file_size(archive)), runs, m_ours, m_counted, m_bsdtar,
      m_bsdtar > 0 ? m_ours / m_bsdtar : 0.0, m_bsdtar > 0 ? m_counted / m_bsdtar : 0.0, ru.ru_maxrss);
  return 0;
}
