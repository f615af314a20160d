#pragma once
// Files the operating system asked the program to open: queued until the front end
// takes them, then known by an "ext:" key for the rest of the run.
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/json.h"

namespace zemro {

// Each part behind its own mutex; no code holds both at once.
struct Opened {
  std::mutex queue_mutex;
  std::deque<std::filesystem::path> queue;  // canonical paths not yet taken, oldest first
  std::mutex keys_mutex;
  std::map<std::string, std::filesystem::path> keys;  // key → canonical path; never removed
};

// Queues an existing regular file by its canonical path (absolute, links resolved).
// False, and nothing queued, for a folder, a missing path or one that cannot be resolved.
bool push_opened(Opened& opened, const std::string& path);

// The launch argument made absolute against this process's current folder, so that
// a relative path means the same once queued or handed to the running instance.
std::string absolute_launch_path(const std::string& path);

// The key text of a canonical path: its text with invalid UTF-8 replaced by U+FFFD.
// The key is "ext:" followed by it, e.g. "ext:/home/ann/notes.md".
std::string opened_key_text(const std::filesystem::path& path);
std::string opened_key(const std::filesystem::path& path);

// The file's path below a workspace, components joined by "/"; none when the
// workspace cannot be resolved, the file lies elsewhere or nothing remains.
std::optional<std::string> relative_slash_path(const std::filesystem::path& workspace,
                                               const std::filesystem::path& file);

// Takes the whole queue and answers one {key, workspace?, rel?} per file, in queue
// order; each key is kept in the key map. `known` is the vault's list of known
// workspaces (open one first); the first that holds the file names it.
shell::Json take_opened_entries(Opened& opened, const std::vector<std::filesystem::path>& known);

// {folder, name} of a key handed out before; none for an unknown key, a path
// without parent or name, or a name that is not valid UTF-8. Does not look at the disk.
std::optional<std::pair<std::filesystem::path, std::string>> find_opened_path(Opened& opened, const std::string& key);
std::optional<std::filesystem::path> opened_path_for_key(Opened& opened, const std::string& key);

}  // namespace zemro
