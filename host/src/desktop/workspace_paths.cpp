/*
 * Turns paths given by callers into locations checked to lie under a folder, and supplies the
 * name, extension and text helpers used by the reading and listing code. A path first becomes a
 * folder and a relative rest; resolve_under_root makes both canonical and compares them, and
 * open_under_root compares again on the open descriptor, because the disk may change in between.
 * Changes pass stricter steps that also refuse the folder itself and the conversations folder.
 * Importing builds on the same helpers but reports lists of names instead of error codes.
 */
#include "desktop/workspace_paths.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

#include "desktop/vault_paths.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// The components of a relative path split at "/", empty ones dropped; false for a
// leading "/" or a ".." component. "." components are kept (they count as no plain name).
bool relative_components(std::string_view rel, std::vector<std::string_view>& out) {
  if (!rel.empty() && rel.front() == '/') return false;
  size_t start = 0;
  // The "<=" gives an empty path one round, whose empty part is dropped, so it succeeds with no
  // components. For "a/b" start goes 0, 2, 4 and the loop ends past the size of 3.
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    if (part == "..") return false;
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return true;
}

fs::path join_components(const fs::path& folder, const std::vector<std::string_view>& parts) {
  fs::path out = folder;
  for (auto part : parts) {
    // With "." left out, an empty path and "./" both give the folder itself.
    if (part != ".") out /= std::string(part);
  }
  return out;
}

// Every component has to exist, since realpath follows each link on the way. The result is
// allocated by realpath and must be released with free.
std::optional<fs::path> real_path(const fs::path& path) {
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (!real) return std::nullopt;
  return fs::path(real.get());
}

// The sizes are compared first because std::equal reads as many bytes of b as a has.
bool equals_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

// The last component of a path, ignoring empty and "." ones; none for ".." or none at all.
std::optional<std::string_view> last_component(std::string_view path) {
  // Works from the end. "notes/a/./" loses its slash, then the "." part, and the next round
  // returns "a".
  while (true) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    size_t slash = path.rfind('/');
    std::string_view part = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (part == ".") {
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
      continue;
    }
    if (part.empty() || part == "..") return std::nullopt;
    return part;
  }
}

// The file name of a source as the import lists name it: empty when there is none.
std::string listed_name(const fs::path& source) {
  auto name = last_component(source.native());
  return name && is_valid_utf8(*name) ? std::string(*name) : std::string();
}

constexpr std::string_view kConversations = "conversations";

}  // namespace

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

PathAnswer resolve_in_workspace(VaultState& state) {
  // Held across both fields, so the sources root and the workspace belong to the same state of the
  // config.
  std::lock_guard lock(state.mutex);
  if (!state.config.workspace) return PathAnswer::fail("noWorkspace");
  return {std::nullopt, resolve_workspace_path(state.config.sources_root, *state.config.workspace)};
}

// The root and target returned are canonical, and both exist. Callers can tell a missing folder
// ("noWorkspace") from a missing entry ("notFound").
Resolved resolve_under_root(const fs::path& folder, std::string_view rel) {
  std::vector<std::string_view> parts;
  // Refused before the disk is touched. A NUL would cut the path short in the system call, so a
  // different path would be opened than was checked. Any ".." is refused, even one that stays
  // inside, such as "a/../b".
  if (has_nul(rel) || has_nul(folder.native()) || !relative_components(rel, parts)) return {"outside", {}, {}};
  auto root = real_path(folder);
  if (!root) return {"noWorkspace", {}, {}};
  auto target = real_path(join_components(folder, parts));
  if (!target) return {"notFound", {}, {}};
  // The relative path has no ".." by now, so this catches links that lead out of the folder.
  if (!path_inside(*target, *root)) return {"outside", {}, {}};
  return {std::nullopt, *root, *target};
}

// Only splits the path into folder and rest. Apart from the NUL test, the rest is unchecked here,
// so callers must still pass the result through resolve_under_root.
Readable resolve_readable_path(VaultState& state, Opened& opened, std::string_view path) {
  if (has_nul(path)) return {"outside", {}, {}};
  if (path.starts_with("ext:")) {
    auto found = find_opened_path(opened, std::string(path));
    if (!found) return {"notOpened", {}, {}};
    return {std::nullopt, found->first, found->second};
  }
  auto folder = resolve_in_workspace(state);
  if (!folder.ok()) return {folder.error, {}, {}};
  return {std::nullopt, folder.path, std::string(path)};
}

PathAnswer resolve_for_change(const fs::path& folder, std::string_view rel) {
  Resolved resolved = resolve_under_root(folder, rel);
  if (!resolved.ok()) return PathAnswer::fail(*resolved.error);
  std::vector<std::string_view> parts;
  // The answer can be ignored: resolve_under_root has already accepted the same path.
  relative_components(rel, parts);
  bool named = std::any_of(parts.begin(), parts.end(), [](auto p) { return p != "."; });
  if (!named) return PathAnswer::fail("outside");
  // Both tests are needed. The first goes by the name given, the second by where it leads, so a
  // link "notes" pointing into the conversations folder is refused too.
  if (is_conversations_path(rel) || reaches_conversations(resolved)) return PathAnswer::fail("conversations");
  // Returns the path as named and not the canonical target, so a link at its end is still the link
  // and not the file behind it.
  return {std::nullopt, join_components(folder, parts)};
}

// For changing a link itself. Only the parent is made canonical; following the last name would
// lead to its target, and would fail for a link whose target is gone.
PathAnswer resolve_link_for_change(const fs::path& folder, std::string_view rel) {
  std::vector<std::string_view> parts;
  if (has_nul(rel) || has_nul(folder.native()) || !relative_components(rel, parts)) return PathAnswer::fail("outside");
  std::erase(parts, std::string_view("."));
  if (parts.empty()) return PathAnswer::fail("outside");
  const std::string name(parts.back());
  parts.pop_back();
  std::string parent_rel;
  // "a/./b/link" gives the parent "a/b/" and the name "link". A link directly in the folder has an
  // empty parent, which resolves to the folder.
  for (auto part : parts) parent_rel.append(part).append("/");
  Resolved parent = resolve_under_root(folder, parent_rel);
  if (!parent.ok()) return PathAnswer::fail(*parent.error);
  if (is_conversations_path(rel) || reaches_conversations(parent)) return PathAnswer::fail("conversations");
  struct stat st {};
  if (::lstat((parent.target / name).c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return PathAnswer::fail("notFound");
  return {std::nullopt, parent.target / name};
}

// Looks at the first component below the root: with root /w, the target /w/Conversations/x counts
// and /w/a/conversations does not. A target equal to the root has no such component and gives
// false.
bool reaches_conversations(const Resolved& resolved) {
  auto inner = path_components(resolved.target);
  size_t depth = path_components(resolved.root).size();
  return inner.size() > depth && equals_ascii_ci(inner[depth], kConversations);
}

PathAnswer resolve_workspace_file(VaultState& state, std::string_view rel) {
  auto folder = resolve_in_workspace(state);
  if (!folder.ok()) return folder;
  Resolved resolved = resolve_under_root(folder.path, rel);
  if (!resolved.ok()) return PathAnswer::fail(*resolved.error);
  // The canonical target, with links followed, unlike the path from resolve_for_change.
  return {std::nullopt, resolved.target};
}

bool is_conversations_path(std::string_view rel) {
  std::vector<std::string_view> parts;
  // A root or ".." never reaches a change; its plain names still decide here.
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string_view::npos) end = rel.size();
    std::string_view part = rel.substr(start, end - start);
    // The first plain name settles it: "./Conversations/x" is true, "a/conversations" false.
    if (!part.empty() && part != "." && part != "..") return equals_ascii_ci(part, kConversations);
    start = end + 1;
  }
  return false;
}

// Trailing slashes are dropped first, so "a//" and "b" give "a/b", while "/" and "b" give just
// "b".
std::string join_rel(std::string_view folder, std::string_view name) {
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  out += '/';
  out += name;
  return out;
}

// Gives no value for a name that is not a single plain component. The name is free at the time of
// the test; nothing is created to hold it.
std::optional<std::string> unique_name(const fs::path& folder, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || has_nul(name) || name.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  auto taken = [&](const std::string& candidate) {
    struct stat st {};
    return ::stat((folder / candidate).c_str(), &st) == 0;
  };
  std::string plain(name);
  if (!taken(plain)) return plain;
  size_t dot = name.rfind('.');
  // The number goes before the last extension: "a.tar.gz" becomes "a.tar (1).gz". A dot in first
  // place starts no extension, so ".env" becomes ".env (1)".
  bool has_ext = dot != std::string_view::npos && dot != 0;
  std::string stem(has_ext ? name.substr(0, dot) : name);
  std::string suffix(has_ext ? name.substr(dot) : std::string_view());
  for (uint64_t n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + suffix;
    if (!taken(candidate)) return candidate;
  }
}

// Looks only at the last component, so "notes.d/readme" has no extension. Case is kept and the dot
// left out; "a." gives an empty string, not a missing value.
std::optional<std::string> path_extension(std::string_view path) {
  auto name = last_component(path);
  if (!name) return std::nullopt;
  size_t dot = name->rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return std::string(name->substr(dot + 1));
}

// The root locale keeps the result independent of the user's language, such as the Turkish rules
// for "i". The length in bytes may change.
std::string lower_text(std::string_view text) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Entries in the list must be lower case, because only the path's extension is folded.
bool has_extension(std::string_view path, std::initializer_list<std::string_view> list) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  std::string lower = lower_text(*ext);
  return std::find(list.begin(), list.end(), lower) != list.end();
}

bool listing_extensions(std::string_view path) {
  return has_extension(path, {"md",   "markdown", "txt",  "pdf",  "doc",  "docx", "odt",  "xls",  "xlsx", "csv",
                              "ppt",  "pptx",     "png",  "jpg",  "jpeg", "gif",  "webp", "svg",  "bmp",  "excalidraw",
                              "mp4",  "m4v",      "webm", "mov",  "mp3",  "m4a",  "aac",  "wav",  "ogg",  "oga",
                              "opus", "flac",     "vtt",  "srt",  "py",   "pyw",  "js",   "mjs",  "cjs",  "jsx",
                              "ts",   "mts",      "cts",  "tsx",  "json", "jsonc", "sh",  "bash", "zsh",  "c",
                              "h",    "cpp",      "cc",   "cxx",  "hpp",  "hh",   "hxx",  "cs"});
}

bool is_image_extension(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return false;
  std::string lower = ascii_lower(*ext);
  for (std::string_view known : {"png", "jpg", "jpeg", "gif", "webp", "svg", "bmp"}) {
    if (lower == known) return true;
  }
  return false;
}

uint64_t text_size_limit(std::string_view path) {
  auto ext = path_extension(path);
  // A path without an extension gets the text limit.
  return ext && equals_ascii_ci(*ext, "excalidraw") ? kDrawingLimit : kTextLimit;
}

std::string truncate_chars(std::string_view text, size_t n) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Counts the bytes that begin a UTF-8 character, so the cut never falls inside one. For "aéb"
    // and n = 2, "b" at byte 3 is the third start, and the first 3 bytes, "aé", are returned.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 && count++ == n) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

ImportLists collect_import_files(const fs::path& destination, const std::vector<fs::path>& sources, bool accept_all) {
  ImportLists lists;
  for (const auto& source : sources) {
    if (has_nul(source.native())) {
      lists.skipped.push_back(listed_name(source));
      continue;
    }
    auto real = real_path(source);
    // Copying a folder into itself would make the walk meet its own copies, as with source /a and
    // destination /a/b. A source that cannot be resolved still goes on: the walk reports a
    // dangling link as skipped and leaves a missing file out of both lists.
    if (real && path_inside(destination, *real)) {
      lists.skipped.push_back(listed_name(source));
      continue;
    }
    walk_import_tree(source, destination, accept_all, lists.copied, lists.skipped);
  }
  return lists;
}

// Walks with its own stack instead of recursion, so depth is not bound by the call stack. Skipped
// names are reported from every level, copied ones only from the top.
void walk_import_tree(const fs::path& source, const fs::path& destination, bool accept_all,
                      std::vector<std::string>& copied, std::vector<std::string>& skipped) {
  struct Pending {
    fs::path source;
    fs::path destination;
    bool top;
  };
  std::vector<Pending> stack{{source, destination, true}};
  std::vector<std::string> below;  // copied names under the top level are not reported
  while (!stack.empty()) {
    Pending at = std::move(stack.back());
    stack.pop_back();
    auto& done = at.top ? copied : below;
    auto part = last_component(at.source.native());
    if (!part || !is_valid_utf8(*part) || has_nul(at.source.native())) continue;
    std::string name(*part);
    // Hidden entries are left out silently, in neither list. front() is valid because
    // last_component never returns an empty name.
    if (name.front() == '.') continue;
    struct stat st {};
    if (::lstat(at.source.c_str(), &st) != 0) continue;
    // Links are not followed, so nothing from outside the chosen tree is copied through one.
    if (S_ISLNK(st.st_mode)) {
      skipped.push_back(name);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      auto free = unique_name(at.destination, name);
      // The name is a single plain component without NUL here, so unique_name always has a value.
      fs::path made = at.destination / *free;
      if (::mkdir(made.c_str(), 0777) != 0) {
        skipped.push_back(name);
        continue;
      }
      done.push_back(name);
      std::error_code ec;
      fs::directory_iterator it(at.source, ec);
      if (ec) continue;
      std::vector<Pending> children;
      for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Children get the folder actually made, so after a clash they land in "a (1)" and not in
        // the existing "a".
        children.push_back({it->path(), made, false});
      }
      // Reversed, so the stack hands them out in the order they were listed.
      for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(std::move(*c));
      continue;
    }
    // The extension filter applies to files only; folders are entered whatever they are called.
    if (!accept_all && !listing_extensions(name)) {
      skipped.push_back(name);
      continue;
    }
    auto free = unique_name(at.destination, name);
    std::error_code ec;
    // Without an overwrite option an existing target is an error, so a file that appeared under
    // this name meanwhile is kept and the source is reported as skipped.
    fs::copy_file(at.source, at.destination / *free, fs::copy_options::none, ec);
    if (ec) {
      skipped.push_back(name);
    } else {
      done.push_back(*free);
    }
  }
}

std::optional<fs::path> descriptor_path(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  // readlink does not tell when it cuts a path short, so a completely filled buffer counts as
  // failure.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  return fs::path(buf);
}

// On success the caller owns the descriptor and must close it. error is written only on failure.
// root has to be canonical, since it is compared with the real path of what was opened.
int open_under_root(const fs::path& root, const fs::path& target, int flags, std::string& error) {
  int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | flags);
  if (fd < 0) {
    error = "notFound";
    return -1;
  }
  // The path comes from the descriptor and not from the name, so a folder swapped for a link after
  // resolving is noticed.
  auto real = descriptor_path(fd);
  if (!real || !path_inside(*real, root)) {
    ::close(fd);
    error = "outside";
    return -1;
  }
  return fd;
}

}  // namespace zemro
