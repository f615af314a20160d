/*
 * Narrows the rights of a data folder and what lies below it, walking the tree with a list of
 * pending folders instead of recursion. Each entry is examined with lstat, so a link shows up as a
 * link and is neither changed nor entered.
 */
#include "shell/private_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace zemro {

namespace fs = std::filesystem;

namespace {

// The data folder is small (a database, a few JSON files, the web views'
// storage); a bound keeps a strange one from holding the start.
constexpr size_t kMaxEntries = 100'000;

void tighten(const fs::path& path, const struct stat& st) {
  if (st.st_uid != ::geteuid()) return;
  if (S_ISDIR(st.st_mode) && (st.st_mode & 07777) != 0700) ::chmod(path.c_str(), 0700);
  // Keeps the owner's bits and clears the others: 0644 becomes 0600, and 0755 becomes 0700.
  if (S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) ::chmod(path.c_str(), st.st_mode & 0700);
}

}  // namespace

void keep_private(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  tighten(folder, st);
  std::vector<fs::path> pending{folder};
  size_t seen = 0;
  while (!pending.empty() && seen < kMaxEntries) {
    fs::path dir = std::move(pending.back());
    pending.pop_back();
    for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
      // Leaves only the inner loop; the count is then past the bound, which ends the outer one
      // too.
      if (++seen > kMaxEntries) break;
      const fs::path& path = it->path();
      if (::lstat(path.c_str(), &st) != 0) continue;
      tighten(path, st);
      if (S_ISDIR(st.st_mode)) pending.push_back(path);
    }
    ec.clear();
  }
}

void create_private_file(const fs::path& path) {
  // The mode is given at creation, so the file is at no moment open to others, and O_EXCL makes
  // the call fail on an existing entry, a link included.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

}  // namespace zemro
