// Page files read and stamped in batches: one entry per page reference.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/vault.h"

namespace zemro {

namespace fs = std::filesystem;

bool is_page_name(std::string_view name) {
  // Keeps every page inside its volume folder and every volume inside the wiki root.
  if (name.empty() || name.size() > 255) return false;
  if (name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  return true;
}

std::string format_page_stamp(int64_t seconds, int64_t nanos, uint64_t size) {
  unsigned __int128 modified = 0;
  if (seconds >= 0) {
    modified = static_cast<unsigned __int128>(seconds) * 1000000000u + static_cast<unsigned __int128>(nanos);
  }
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(modified % 10)));
    modified /= 10;
  } while (modified != 0);
  return digits + ":" + std::to_string(size);
}

Json read_page_entry(const fs::path& wiki_root, const std::string& tree, const std::string& id) {
  if (!is_page_name(tree) || !is_page_name(id)) return "";
  fs::path file = wiki_root / tree / (id + ".md");
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Json("") : Json(nullptr);
  std::string bytes;
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return nullptr;  // a folder, or a read error: the file may be there
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return utf8_lossy(bytes);
}

Json stat_page_entry(const fs::path& wiki_root, const std::string& tree, const std::string& id) {
  if (!is_page_name(tree) || !is_page_name(id)) return "";
  fs::path file = wiki_root / tree / (id + ".md");
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return errno == ENOENT ? Json("") : Json(nullptr);
  return format_page_stamp(st.st_mtim.tv_sec, st.st_mtim.tv_nsec, static_cast<uint64_t>(st.st_size));
}

}  // namespace zemro
