#include "shell/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <deque>
#include <string>
#include <string_view>

namespace zemro {

namespace fs = std::filesystem;

namespace {

// The file a rename must replace: a link at the path is followed (to its last
// target, dangling or not), so the link stays and what it names is rewritten.
bool final_target(const fs::path& path, fs::path& out) {
  out = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(out.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::error_code ec;
    fs::path next = fs::read_symlink(out, ec);
    if (ec) return false;
    out = next.is_absolute() ? next : out.parent_path() / next;
  }
  errno = ELOOP;
  return false;
}

// The program's tag in the name of its temporaries: the start-up sweep removes
// only names that carry it, never a user's file that merely looks alike.
constexpr std::string_view kTemporaryTag = ".zemro-";
constexpr size_t kRandomDigits = 12;

// A name beside the target that no page or workspace listing takes for a file of
// its own (leading dot, no known extension) and that no other writer picks.
std::string temp_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  unsigned char random[kRandomDigits / 2] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    unsigned n = counter++ ^ static_cast<unsigned>(::getpid()) << 8;
    for (auto& b : random) b = static_cast<unsigned char>(n), n >>= 5;
  }
  char digits[kRandomDigits + 1];
  std::snprintf(digits, sizeof digits, "%02x%02x%02x%02x%02x%02x", random[0], random[1], random[2], random[3],
                random[4], random[5]);
  return "." + name + std::string(kTemporaryTag) + digits + ".tmp";
}

int write_whole(int fd, const unsigned char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Makes the rename itself durable; a folder that cannot be synced (some file
// systems refuse) leaves the rename done, so that is no failure.
void sync_folder(int folder) { ::fsync(folder); }

// The temporary of a write into a restore or batch run's own temp file
// ("..<page>.md.<run>.restore-tmp.zemro-<hex>.tmp"): the front end's recovery of
// that run removes it with the run, so the sweep leaves it alone.
bool is_restore_run_write(std::string_view name) { return name.find(".restore-tmp.") != std::string_view::npos; }

}  // namespace

int replace_file_at(int folder, const std::string& name, const void* data, size_t size) {
  struct stat old {};
  bool existed = ::fstatat(folder, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
  if (existed && S_ISDIR(old.st_mode)) return EISDIR;
  // A rename asks only the folder: a file the user made read-only would be
  // replaced all the same, so its own mode is asked first.
  if (existed && !S_ISLNK(old.st_mode)) {
    if (int err = write_refusal(folder, name)) return err;
  }

  std::string temp = temp_name(name);
  int fd = ::openat(folder, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  int err = write_whole(fd, static_cast<const unsigned char*>(data), size);
  if (err == 0 && existed) {
    // Owner first, as changing it clears set-id bits; only root may keep another
    // user's ownership, so a refusal there is no failure.
    int owned [[maybe_unused]] = ::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) err = errno;
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(folder, temp.c_str(), 0);
    return err;
  }
  sync_folder(folder);
  return 0;
}

int write_refusal(int folder, const std::string& name) {
  return ::faccessat(folder, name.c_str(), W_OK, AT_EACCESS) == 0 ? 0 : errno;
}

bool is_replace_temporary(std::string_view name) {
  constexpr std::string_view kEnd = ".tmp";
  const size_t suffix = kTemporaryTag.size() + kRandomDigits + kEnd.size();
  // A dot and at least one character of the target's name come first.
  if (name.size() < 2 + suffix || name.front() != '.' || !name.ends_with(kEnd)) return false;
  std::string_view tail = name.substr(name.size() - suffix);
  if (!tail.starts_with(kTemporaryTag)) return false;
  for (char c : tail.substr(kTemporaryTag.size(), kRandomDigits)) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

size_t sweep_stale_temporaries(const fs::path& folder, std::chrono::seconds age, size_t max_folders) {
  const std::time_t before = std::time(nullptr) - std::time_t(age.count());
  const uid_t self = ::geteuid();
  size_t removed = 0, read = 0;
  std::deque<fs::path> pending{folder};
  std::error_code ec;
  while (!pending.empty() && read < max_folders) {
    fs::path dir = std::move(pending.front());
    pending.pop_front();
    ++read;
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      const fs::path& path = it->path();
      const std::string name = path.filename().string();
      struct stat st {};
      if (::lstat(path.c_str(), &st) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        if (name.front() != '.') pending.push_back(path);
      } else if (S_ISREG(st.st_mode) && st.st_uid == self && st.st_mtime < before && is_replace_temporary(name) &&
                 !is_restore_run_write(name) && ::unlink(path.c_str()) == 0) {
        ++removed;
      }
    }
    ec.clear();
  }
  return removed;
}

int replace_file(const fs::path& path, const void* data, size_t size) {
  fs::path target;
  if (!final_target(path, target)) return errno ? errno : ELOOP;
  fs::path parent = target.parent_path();
  int folder = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return errno;
  int err = replace_file_at(folder, target.filename().string(), data, size);
  ::close(folder);
  return err;
}

}  // namespace zemro
