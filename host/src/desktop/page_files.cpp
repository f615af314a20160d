// Page files read and stamped in batches: one entry per page reference.
#include <sys/stat.h>

#include <cerrno>

#include "desktop/vault.h"
#include "shell/file_read.h"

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
  std::string bytes;
  if (FileRead read = read_whole_file(file, bytes); !read) {
    // A folder, or a read error: the file may be there.
    return read.error == ENOENT && !read.opened ? Json("") : Json(nullptr);
  }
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
