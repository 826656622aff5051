#pragma once
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tw {

// Writes `data` to a temporary file beside `target`, then renames it over `target`.
// An existing file keeps its mode; a new one gets `new_mode`.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& target, std::string_view data,
                                                   unsigned new_mode = 0600);
// A new file of a short fixed-length random name in `dir` (O_EXCL, not following links), created
// with `mode` less the umask; the name never grows with the target's, so any valid name can be staged.
// Its descriptor holds an exclusive lock (flock) for as long as it is open, which tells a live
// temporary from one left by a process that died.
struct TempFile {
  int fd = -1;
  std::string path;
};
// Downloads stage in ".tw-<8>", the atomic writer in ".twa-<8>": each cleans up only its own kind.
enum class TempKind { download, atomic_write };
std::expected<TempFile, int> create_temp_file(const std::filesystem::path& dir, unsigned mode,
                                              TempKind kind = TempKind::download);
// Writes all of `data` to `fd`, going on after an interrupted write; the error is the errno.
std::expected<void, int> write_all(int fd, std::string_view data);
// A new private folder (0700) in `parent`, named `prefix` and six random characters, removed with
// everything in it (no link followed) when this ends. The error is the errno.
class TempFolder {
 public:
  static std::expected<TempFolder, int> create(const std::filesystem::path& parent, std::string_view prefix);
  TempFolder(TempFolder&& o) noexcept;
  TempFolder& operator=(TempFolder&&) = delete;
  ~TempFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};
// Removes the temporaries of `kind` in `dir` that nobody holds open any more (left by a process
// that was killed or a window that was closed mid-way); answers how many went.
std::size_t remove_stale_temp_files(const std::filesystem::path& dir, TempKind kind);
// An exclusive advisory lock (flock) on `lock_path` (created 0600 when missing) while this lives, so
// that processes doing one read-modify-write of a file take turns. Without the lock file: no lock.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& lock_path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  // Without waiting: the lock, or the errno (EWOULDBLOCK when another open of the file holds it).
  static std::expected<std::unique_ptr<FileLock>, int> try_acquire(const std::filesystem::path& lock_path);

 private:
  FileLock() = default;
  int fd_ = -1;
};
// A path given as text can be handed to the system only without a NUL, which would cut it short.
inline bool is_path_text(std::string_view path) { return path.find('\0') == std::string_view::npos; }
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// The home directory: HOME, else USERPROFILE (non-UTF-8 values count as unset).
std::optional<std::string> home_dir();
// USERPROFILE, else HOME.
std::optional<std::string> profile_dir();
std::optional<std::string> env_var(const char* name);
// Removes a tree (or a file, or a link itself) without following links and holding at most three
// descriptors whatever its depth; read-only folders are made writable first. The error names the
// first entry that could not be removed. A missing path is no error.
std::expected<void, std::string> remove_tree(const std::filesystem::path& path);
// The same for the entry `name` of the open folder `parent` (which may be an O_PATH descriptor):
// nothing above it is looked up by path again. `shown` names the entry in the error.
std::expected<void, std::string> remove_tree_at(int parent, const std::string& name, const std::filesystem::path& shown);
// This program's private data folder: $XDG_DATA_HOME/TidewellTool, else <home>/.local/share/TidewellTool.
std::filesystem::path app_data_dir();
// Whether something stands at `path` itself, a link (even a dangling one) included.
bool exists_nofollow(const std::filesystem::path& path);
// Whether `path` itself is a folder: a link to one is not.
bool is_real_dir(const std::filesystem::path& path);
// Whether `path` is `dir` or lies below it, links and "." / ".." resolved as far as they exist.
bool path_is_within(const std::filesystem::path& path, const std::filesystem::path& dir);
// Every command that writes where its caller says asks this first: this program's own data folder
// (the key of the verified-installer record among it) is never a destination. With `whole_tree`
// the writer may fill everything below `dest`, so a destination holding the data folder is refused
// too. The answer is the refusal text, naming `dest`.
std::optional<std::string> refuse_own_data_dir(const std::filesystem::path& dest, bool whole_tree = false);

}  // namespace tw
