// Saved web pages, filed in the workspace's "Websites" folder under their title.
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>

#include "desktop/workspace_entries.h"
#include "desktop/workspace_paths.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

constexpr size_t kStemChars = 80;
// A free name is taken by exclusive creation; another save may take it first.
constexpr int kNameAttempts = 100;

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::u32string_view trim_white(std::u32string_view s) {
  while (!s.empty() && white(s.front())) s.remove_prefix(1);
  while (!s.empty() && white(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// White space and forbidden characters between words collapse into one space, and none is kept in
// front: "  Big   news. " becomes "Big news".
std::string web_page_stem(std::string_view title) {
  std::u32string words;
  bool gap = false;
  for (char32_t c : decode_utf8(title)) {
    if (is_forbidden_in_name(c) || white(c)) {
      gap = !words.empty();
      continue;
    }
    if (gap) words.push_back(U' ');
    gap = false;
    words.push_back(c);
  }
  std::u32string kept = decode_utf8(truncate_chars(encode_utf8(words), kStemChars));
  std::u32string_view stem = trim_white(kept);
  while (!stem.empty() && stem.front() == U'.') stem.remove_prefix(1);
  while (!stem.empty() && stem.back() == U'.') stem.remove_suffix(1);
  // Dropping dots can bare a space, as in "Plan .", so the ends are trimmed again.
  stem = trim_white(stem);
  return stem.empty() ? std::string("Web page") : encode_utf8(stem);
}

EntryAnswer save_web_page(VaultState& state, std::string_view title, std::string_view extension,
                          const shell::Bytes& bytes) {
  PathAnswer workspace = resolve_in_workspace(state);
  if (!workspace.ok()) return EntryAnswer::fail(*workspace.error);
  fs::path websites = workspace.path / "Websites";
  struct stat st {};
  // Saves at once may all find the folder missing; one makes it, the others find it made.
  if (::lstat(websites.c_str(), &st) != 0 && ::mkdir(websites.c_str(), 0777) != 0 && errno != EEXIST) {
    return EntryAnswer::fail("notFound");
  }
  // The lstat above accepts a link of this name; resolving it here refuses one that leads out of
  // the workspace.
  Resolved folder = resolve_under_root(workspace.path, "Websites");
  if (!folder.ok()) return EntryAnswer::fail(*folder.error);
  // Something named "Websites" that is not a folder answers "exists".
  if (::stat(folder.target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return EntryAnswer::fail("exists");

  std::string name = web_page_stem(title) + "." + std::string(extension);
  // The fallback swaps only the stem; the extension is kept as passed.
  if (!check_workspace_name(name).ok()) name = "Web page." + std::string(extension);

  std::string error;
  // Files are created through this descriptor, so they land in the folder that was checked even if
  // its path is replaced meanwhile.
  int fd = open_under_root(folder.root, folder.target, O_DIRECTORY, error);
  if (fd < 0) return EntryAnswer::fail(error);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    auto free = unique_name(folder.target, name);
    if (!free) break;
    if (!create_file_at(fd, *free, bytes.data(), bytes.size())) {
      // Another save took the name after unique_name found it free; the next round looks for a new
      // one, while any other failure ends the loop.
      if (errno == EEXIST) continue;
      break;
    }
    ::close(fd);
    return {std::nullopt, "Websites/" + *free};
  }
  ::close(fd);
  // Reached when no name could be taken in 100 rounds or the file could not be created.
  return EntryAnswer::fail("notFound");
}

}  // namespace zemro
