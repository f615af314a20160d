// Listings of one folder, the whole-workspace walks and file stamps. Every folder
// is opened once and checked at use against the canonical workspace folder; each
// entry costs one fstatat on the open folder, never a path lookup of its own.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <numeric>

#include "desktop/vault_paths.h"
#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Names a listing shows: valid UTF-8, not beginning with ".".
bool is_listed_name(std::string_view name) { return !name.empty() && name.front() != '.' && is_valid_utf8(name); }

// Calls `each(name, stat)` for every listed entry of an open folder, then closes it.
// Entries whose attributes cannot be read are passed over. `each` answers false to stop.
template <class Each>
void for_each_entry(int fd, Each each) {
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return;
  }
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (!is_listed_name(name)) continue;
    struct stat st {};
    if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!each(name, st)) break;
  }
  ::closedir(dir);
}

// Opens a folder of the walk without following a link at its end, and only while
// it still lies under the root.
int open_walk_folder(const fs::path& root, const fs::path& folder) {
  std::string error;
  return open_under_root(root, folder, O_DIRECTORY | O_NOFOLLOW, error);
}

std::string walk_rel(const std::string& folder, std::string_view name) {
  return folder.empty() ? std::string(name) : folder + "/" + std::string(name);
}

bool ends_with_md(std::string_view name) {
  if (name.size() < 3) return false;
  auto tail = name.substr(name.size() - 3);
  return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

enum class WalkOrder { BreadthFirst, DepthFirst };

// From the canonical root: `file(relative path, name, stat)` for every file,
// answering false to stop; links are neither reported nor entered, nor is a folder
// whose relative path `enter` refuses. Breadth first takes folders in the order
// met; depth first takes the folder met last, so the root's own files come first,
// then the tree of its last-listed subfolder. At most `max_folders` folders are
// read, one that cannot be opened counting too.
template <class Enter, class File>
void walk_files(const fs::path& root, WalkOrder order, size_t max_folders, Enter enter, File file) {
  std::deque<std::pair<std::string, fs::path>> pending{{"", root}};
  size_t read = 0;
  bool stop = false;
  while (!pending.empty() && !stop && read < max_folders) {
    bool fifo = order == WalkOrder::BreadthFirst;
    auto [rel, folder] = std::move(fifo ? pending.front() : pending.back());
    if (fifo) {
      pending.pop_front();
    } else {
      pending.pop_back();
    }
    ++read;
    int fd = open_walk_folder(root, folder);
    if (fd < 0) continue;
    for_each_entry(fd, [&](std::string_view name, const struct stat& st) {
      if (S_ISLNK(st.st_mode)) return true;
      std::string path = walk_rel(rel, name);
      if (S_ISDIR(st.st_mode)) {
        if (enter(path)) pending.emplace_back(std::move(path), folder / std::string(name));
        return true;
      }
      stop = !file(std::move(path), name, st);
      return !stop;
    });
  }
}

bool enter_every_folder(const std::string&) { return true; }

}  // namespace

uint64_t modified_ms(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return 0;
  return static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + static_cast<uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

Json WorkspaceEntry::to_json() const {
  Json out = Json::object();
  out["name"] = name;
  out["path"] = path;
  out["isDir"] = is_dir;
  out["modified"] = modified;
  return out;
}

FolderListing list_folder_sorted(const fs::path& workspace, std::string_view dir, std::optional<size_t> limit,
                                 bool by_time) {
  FolderListing out;
  Resolved resolved = resolve_under_root(workspace, dir);
  if (!resolved.ok()) {
    out.error = resolved.error;
    return out;
  }
  std::string error;
  int fd = open_under_root(resolved.root, resolved.target, O_DIRECTORY, error);
  if (fd < 0) {
    out.error = error;
    return out;
  }
  for_each_entry(fd, [&](std::string_view name, const struct stat& st) {
    out.entries.push_back({std::string(name), join_rel(dir, name), S_ISDIR(st.st_mode), modified_ms(st)});
    return true;
  });

  struct Key {
    bool folder;
    uint64_t time;
    std::string name;
    size_t index;
  };
  std::vector<Key> keys;
  keys.reserve(out.entries.size());
  for (size_t i = 0; i < out.entries.size(); ++i) {
    const auto& e = out.entries[i];
    keys.push_back({e.is_dir, by_time ? e.modified : 0, lower_text(e.name), i});
  }
  std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
    if (a.folder != b.folder) return a.folder;
    if (a.time != b.time) return a.time > b.time;
    if (a.name != b.name) return a.name < b.name;  // bytes of UTF-8: code-point order
    return a.index < b.index;
  });
  size_t keep = limit ? std::min(*limit, keys.size()) : keys.size();
  std::vector<WorkspaceEntry> sorted;
  sorted.reserve(keep);
  for (size_t i = 0; i < keep; ++i) sorted.push_back(std::move(out.entries[keys[i].index]));
  out.more = keys.size() - keep;
  out.entries = std::move(sorted);
  return out;
}

std::vector<WorkspaceEntry> collect_workspace_files(const fs::path& workspace, std::optional<uint64_t> limit) {
  uint64_t cap = limit ? std::min<uint64_t>(*limit, 50'000) : 5'000;
  std::vector<WorkspaceEntry> out;
  std::error_code ec;
  fs::path root = fs::canonical(workspace, ec);
  if (ec) return out;
  walk_files(root, WalkOrder::BreadthFirst, 20'000, enter_every_folder,
             [&](std::string path, std::string_view name, const struct stat& st) {
               out.push_back({std::string(name), std::move(path), false, modified_ms(st)});
               return out.size() < cap;
             });
  return out;
}

NoteWalk walk_workspace(const fs::path& workspace, size_t max, const std::optional<std::string>& name, bool files) {
  NoteWalk out;
  std::error_code ec;
  fs::path root = fs::canonical(workspace, ec);
  int test = ec ? -1 : open_walk_folder(root, root);
  if (test < 0) {
    out.error = "notFound";
    return out;
  }
  ::close(test);
  auto note = [&](std::string path, std::string_view entry, const struct stat&) {
    std::string_view match = entry;
    if (ends_with_md(entry)) {
      match.remove_suffix(3);
    } else if (!files) {
      return true;
    }
    if (name && lower_text(match) != *name) return true;
    out.paths.push_back(std::move(path));
    return out.paths.size() < max;
  };
  walk_files(root, WalkOrder::BreadthFirst, 100'000, enter_every_folder, note);
  return out;
}

std::vector<SearchCandidate> collect_search_candidates(const fs::path& root, size_t cap) {
  std::vector<SearchCandidate> out;
  if (cap == 0) return out;
  auto enter = [](const std::string& rel) { return !is_conversations_path(rel); };
  auto file = [&](std::string path, std::string_view, const struct stat&) {
    out.push_back({root / path, std::move(path)});
    return out.size() < cap;
  };
  walk_files(root, WalkOrder::DepthFirst, SIZE_MAX, enter, file);
  return out;
}

FileStamp workspace_file_stamp(VaultState& state, Opened& opened, std::string_view path) {
  FileStamp out;
  Readable readable = resolve_readable_path(state, opened, path);
  if (!readable.ok()) {
    out.error = readable.error;
    return out;
  }
  Resolved resolved = resolve_under_root(readable.folder, readable.rel);
  if (!resolved.ok()) {
    out.error = resolved.error;
    return out;
  }
  std::string error;
  int fd = open_under_root(resolved.root, resolved.target, O_PATH, error);
  if (fd < 0) {
    out.error = error;
    return out;
  }
  struct stat st {};
  bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) {
    out.error = "notFound";
    return out;
  }
  out.size = static_cast<uint64_t>(st.st_size);
  out.modified = modified_ms(st);
  return out;
}

}  // namespace zemro
