/*
 * Turns paths handed over by the system into entries the front end can use. A path is checked and
 * queued by push_opened, then take_opened_entries drains the queue, records a key for each path
 * and names the workspace holding it. Later calls pass only the key, which resolves through the
 * key map, so a key works only after its file was taken. The two commands bound at the end join
 * this to the vault.
 */
#include "desktop/opened.h"

#include "desktop/vault.h"
#include "app/commands.h"

namespace zemro {

bool push_opened(Opened& opened, const std::string& path) {
  if (path.empty()) return false;
  std::error_code ec;
  auto canonical = std::filesystem::canonical(std::filesystem::absolute(path, ec), ec);
  // The disk is checked before the lock, so a slow file system never holds up the queue.
  if (ec || !std::filesystem::is_regular_file(canonical, ec) || ec) return false;
  std::lock_guard lock(opened.queue_mutex);
  opened.queue.push_back(std::move(canonical));
  return true;
}

// Existence is not checked here; if the current folder cannot be read, the text comes back
// unchanged.
std::string absolute_launch_path(const std::string& path) {
  if (path.empty()) return path;
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

std::string opened_key_text(const std::filesystem::path& path) { return utf8_lossy(path.string()); }

std::string opened_key(const std::filesystem::path& path) { return "ext:" + opened_key_text(path); }

std::optional<std::string> relative_slash_path(const std::filesystem::path& workspace,
                                               const std::filesystem::path& file) {
  std::error_code ec;
  auto root = std::filesystem::canonical(workspace, ec);
  if (ec) return std::nullopt;
  auto r = root.begin();
  auto f = file.begin();
  for (; r != root.end(); ++r, ++f) {
    if (r->empty()) continue;  // a trailing separator
    // Whole components are compared, so /home/ann/no does not hold /home/ann/notes/a.md. Only the
    // workspace is resolved here; `file` must already be canonical.
    if (f == file.end() || *r != *f) return std::nullopt;
  }
  std::string rel;
  // `f` now stands just below the root: for /w and /w/a/b.md the rest gives "a/b.md".
  for (; f != file.end(); ++f) {
    if (f->empty()) continue;
    if (!rel.empty()) rel += '/';
    rel += utf8_lossy(f->string());
  }
  if (rel.empty()) return std::nullopt;
  return rel;
}

shell::Json take_opened_entries(Opened& opened, const std::vector<std::filesystem::path>& known) {
  std::deque<std::filesystem::path> taken;
  {
    std::lock_guard lock(opened.queue_mutex);
    taken.swap(opened.queue);
  }
  shell::Json out = shell::Json::array();
  std::lock_guard lock(opened.keys_mutex);
  for (const auto& path : taken) {
    std::string key = opened_key(path);
    // Paths differing only in invalid bytes share a key, which then keeps leading to the first.
    opened.keys.try_emplace(key, path);  // an earlier entry stays
    shell::Json entry = {{"key", key}};
    for (const auto& workspace : known) {
      if (auto rel = relative_slash_path(workspace, path)) {
        entry["workspace"] = utf8_lossy(workspace.string());
        entry["rel"] = *rel;
        break;
      }
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::pair<std::filesystem::path, std::string>> find_opened_path(Opened& opened, const std::string& key) {
  std::lock_guard lock(opened.keys_mutex);
  auto it = opened.keys.find(key);
  if (it == opened.keys.end()) return std::nullopt;
  const auto& path = it->second;
  if (!path.has_parent_path() || !path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  // Not repaired with U+FFFD, as that would name a different file.
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::make_pair(path.parent_path(), name);
}

std::optional<std::filesystem::path> opened_path_for_key(Opened& opened, const std::string& key) {
  auto found = find_opened_path(opened, key);
  if (!found) return std::nullopt;
  return found->first / found->second;
}

void bind_opened_commands(CommandTable& table) {
  table.bind("take_opened_files", [](Invocation& inv) {
    std::vector<std::filesystem::path> known;
    {
      auto& vault = inv.state<VaultState>("vault");
      std::lock_guard lock(vault.mutex);
      // Copied so that the vault is unlocked before the disk lookups below.
      known = known_workspace_paths(vault);
    }
    return shell::CommandReply::ok(take_opened_entries(inv.state<Opened>("opened"), known));
  });

  table.bind("open_opened_folder", [](Invocation& inv) {
    auto found = find_opened_path(inv.state<Opened>("opened"), inv.arg("key").get<std::string>());
    if (!found) return shell::CommandReply::fail("notOpened");
    auto& vault = inv.state<VaultState>("vault");
    std::lock_guard lock(vault.mutex);
    VaultAnswer answer = select_workspace(vault, found->first);
    if (!answer.ok()) return shell::CommandReply::fail(*answer.error);
    // The file's own folder became the workspace, so its bare name is the relative path.
    return shell::CommandReply::ok({{"status", std::move(answer.value)}, {"rel", found->second}});
  });
}

}  // namespace zemro
