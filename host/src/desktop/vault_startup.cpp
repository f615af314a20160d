// Building the vault state at start-up: defaults, the folder checks, the move of
// the vault that the previous run asked for, and the grant of both roots.
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

#include "desktop/vault.h"
#include "desktop/vault_paths.h"
#include "shell/file_replace.h"
#include "shell/log.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Folders that no workspace may be in. "/" belongs here too but every folder lies
// inside it; it is refused as the drive instead.
const char* const kSystemFolders[] = {"/usr",  "/etc", "/bin", "/sbin", "/lib", "/boot",
                                      "/proc", "/sys", "/dev", "/var",  "/opt"};

// The canonical path when the folder exists, else the path itself; Linux keeps
// letter case, so nothing is folded.
fs::path comparable_path(const fs::path& path) {
  std::error_code ec;
  // canonical also resolves links, so a link that leads into the wiki is compared by its real
  // place. It needs an existing path, which is why the error case falls back to the text as given.
  fs::path canonical = fs::canonical(path, ec);
  return ec ? path : canonical;
}

// "/" or the root of a mounted file system: its device differs from its parent's,
// or it is its own parent.
bool is_file_system_root(const fs::path& folder) {
  fs::path canonical = comparable_path(folder);
  // A path that could not be made canonical may be a single relative name, also one component
  // long; is_absolute keeps it from passing for "/".
  if (path_components(canonical).size() <= 1 && canonical.is_absolute()) return true;
  struct stat self {
  }, parent{};
  if (::stat(canonical.c_str(), &self) != 0) return false;
  if (::stat((canonical / "..").c_str(), &parent) != 0) return false;
  // Inode numbers are unique only within one device, so they are compared only when the devices
  // match. Equal numbers then mean that ".." leads back to the folder itself, which is so at the
  // root.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Does not follow links, so a link without a target counts as present. move_folder relies on this
// to see whatever occupies a name.
bool exists_at(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

std::string debug_text(const fs::path& path) {
  std::string out = "\"";
  for (char c : path_text(path)) {
    // Escaping quotes and backslashes keeps the end of the path clear in the log: a"b is written
    // as "a\"b".
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

std::string debug_roots(const VaultRoots& roots) {
  return "VaultRoots { wiki_root: " + debug_text(roots.wiki_root) +
         ", sources_root: " + debug_text(roots.sources_root) + " }";
}

std::string leftover_diagnostic(const fs::path& leftover) {
  return "vault move: the old folder could not be removed completely; what is left stays at " + path_text(leftover);
}

}  // namespace

std::optional<fs::path> documents_folder() {
  // A relative value is skipped, since it would depend on the folder the program was started in.
  if (const char* env = std::getenv("XDG_DOCUMENTS_DIR"); env && *env && fs::path(env).is_absolute()) {
    return fs::path(env);
  }
  // GLib owns the returned string and may have none for this folder; it is copied into the path
  // and must not be freed.
  if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS); dir && *dir) return fs::path(dir);
  const char* home = g_get_home_dir();
  if (home && *home) return fs::path(home) / "Documents";
  return std::nullopt;
}

VaultConfig default_vault_config(const std::optional<fs::path>& documents) {
  // With /home/u/Documents the roots become /home/u/Documents/Zemro/Wiki and
  // /home/u/Documents/Zemro/Sources. Without a documents folder they are the relative paths "Wiki"
  // and "Sources".
  fs::path base = documents ? *documents / "Zemro" : fs::path();
  VaultConfig config;
  config.wiki_root = base / "Wiki";
  config.sources_root = base / "Sources";
  return config;
}

std::optional<std::string> check_vault_folder(const fs::path& candidate, const fs::path& wiki_root) {
  std::error_code ec;
  // The order of the checks decides the code. Existence comes first because the later checks
  // compare real places, and the drive comes before the wiki because "/" contains the wiki and
  // would be reported as "wiki".
  if (!fs::is_directory(fs::status(candidate, ec))) return "missing";
  if (is_file_system_root(candidate)) return "drive";
  fs::path mine = comparable_path(candidate);
  fs::path wiki = comparable_path(wiki_root);
  // Tested both ways: a workspace may neither lie in the wiki nor contain it.
  if (path_inside(mine, wiki) || path_inside(wiki, mine)) return "wiki";
  for (const char* system : kSystemFolders) {
    // The system folder is resolved too. Where /bin is a link to /usr/bin, a candidate in /bin has
    // become /usr/bin/... and would not match the plain text "/bin".
    if (path_inside(mine, comparable_path(system))) return "system";
  }
  return std::nullopt;
}

bool is_empty_folder(const fs::path& path) {
  std::error_code ec;
  // A missing folder counts as empty, since a move can create it. A plain file or a folder that
  // cannot be listed fails in the iterator below and counts as not empty.
  if (!fs::exists(fs::status(path, ec))) return true;
  fs::directory_iterator it(path, ec);
  if (ec) return false;
  return it == fs::directory_iterator();
}

std::optional<std::string> check_vault_pair(const VaultRoots& current, const VaultRoots& next) {
  // Must come before the nested test: a path is inside itself, so unchanged roots would otherwise
  // be reported as "nested".
  if (same_path(next.wiki_root, current.wiki_root) && same_path(next.sources_root, current.sources_root)) {
    return "same";
  }
  auto nested = [](const fs::path& a, const fs::path& b) { return path_inside(a, b) || path_inside(b, a); };
  // Moving /a/Wiki to /a/Wiki/Wiki would put the destination inside the tree being moved. One
  // unchanged root beside a changed one ends here as well.
  if (nested(next.wiki_root, current.wiki_root) || nested(next.sources_root, current.sources_root)) return "nested";
  if (!is_empty_folder(next.wiki_root) || !is_empty_folder(next.sources_root)) return "notEmpty";
  return std::nullopt;
}

FolderOps FolderOps::system() {
  FolderOps ops;
  ops.rename = [](const fs::path& from, const fs::path& to) {
    // A rename between two file systems fails, and move_folder answers that by copying. errno is
    // read straight after the call, before anything can change it.
    if (::rename(from.c_str(), to.c_str()) == 0) return std::error_code();
    return std::error_code(errno, std::generic_category());
  };
  ops.remove_all = [](const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    return ec;
  };
  return ops;
}

std::error_code copy_tree(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  // An existing destination folder is no error here, so the copy can go into a folder that is
  // already there.
  fs::create_directories(destination, ec);
  if (ec) return ec;
  fs::directory_iterator it(source, ec);
  if (ec) return ec;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return ec;
    const fs::path from = it->path();
    const fs::path to = destination / from.filename();
    // The entry itself is examined, not what it points to; otherwise the recursion would follow
    // links to folders out of the tree or round in a loop.
    fs::file_status link = fs::symlink_status(from, ec);
    if (ec) return ec;
    if (fs::is_directory(link)) {
      if (auto err = copy_tree(from, to)) return err;
    } else if (fs::is_symlink(link) && fs::is_directory(fs::status(from, ec))) {
      // A link to a folder is copied as the link, as a rename would have kept it.
      fs::copy_symlink(from, to, ec);
      if (ec) return ec;
    } else {
      // copy_file follows a link to a file, so the destination receives the content and not the
      // link.
      fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
      if (ec) return ec;
    }
  }
  // Not always a success: an increment that fails ends the loop, and its error reaches the caller
  // only through this return.
  return ec;
}

MoveResult move_folder(const fs::path& source, const fs::path& destination, const FolderOps& ops) {
  MoveResult result;
  // Nothing to move counts as success, and the destination is not created. load_vault_state
  // creates missing roots later.
  if (!exists_at(source)) return result;
  if (auto parent = path_parent(destination)) {
    std::error_code ec;
    fs::create_directories(*parent, ec);
    if (ec) return {ec, std::nullopt};
  }
  // rmdir removes only an empty folder, so existing content at the destination stops the move with
  // an error and is never overwritten.
  if (exists_at(destination) && ::rmdir(destination.c_str()) != 0) {
    return {std::error_code(errno, std::generic_category()), std::nullopt};
  }
  // An error_code without an error is false, so this returns when the rename worked. Any failure
  // leads to the copy.
  if (!ops.rename(source, destination)) return result;
  // The source is removed only after a full copy. When the copy fails the old folder is still
  // whole, though part of a copy may remain at the destination.
  if (auto ec = copy_tree(source, destination)) return {ec, std::nullopt};
  // The copy is complete: the move stands even when part of the source stays.
  if (ops.remove_all(source) || exists_at(source)) result.leftover = source;
  return result;
}

// Requires pending_move_from to be set. On entry the config already names the new roots; on return
// it names the places to be used from now on, whether the move worked or not.
std::vector<std::string> fold_pending_move(VaultConfig& config, const FolderOps& ops) {
  std::vector<std::string> diagnostics;
  const VaultRoots from = *config.pending_move_from;
  const VaultRoots to{config.wiki_root, config.sources_root};
  // Cleared before anything is tried, so a failed move is not repeated at every start.
  config.pending_move_from.reset();
  const std::string refused =
      "vault move from " + debug_roots(from) + " to " + debug_roots(to) + " failed; staying at the old location";
  auto stay = [&] {
    config.wiki_root = from.wiki_root;
    config.sources_root = from.sources_root;
    diagnostics.push_back(refused);
  };

  // Checked again because the folders may have changed since relocate_vault accepted them.
  if (check_vault_pair(from, to)) {
    stay();
    return diagnostics;
  }
  MoveResult wiki = move_folder(from.wiki_root, to.wiki_root, ops);
  if (!wiki.ok()) {
    stay();
    return diagnostics;
  }
  if (wiki.leftover) diagnostics.push_back(leftover_diagnostic(*wiki.leftover));
  MoveResult sources = move_folder(from.sources_root, to.sources_root, ops);
  if (sources.ok()) {
    if (sources.leftover) diagnostics.push_back(leftover_diagnostic(*sources.leftover));
    // Only done once Sources has really moved: moving /a/Sources to /b/Sources turns
    // "/a/Sources/Notes" into "/b/Sources/Notes". The other outcomes keep the old sources root, so
    // the entries stay valid unchanged.
    if (config.workspace) config.workspace = rebase_path(from.sources_root, to.sources_root, *config.workspace);
    for (auto& entry : config.recent) entry = rebase_path(from.sources_root, to.sources_root, entry);
    return diagnostics;
  }
  // The wiki has moved but Sources has not, so the wiki is moved back to keep both roots at the
  // old location.
  MoveResult back = move_folder(to.wiki_root, from.wiki_root, ops);
  if (back.ok()) {
    stay();
    if (back.leftover) diagnostics.push_back(leftover_diagnostic(*back.leftover));
    return diagnostics;
  }
  diagnostics.push_back("vault move: Sources failed and the wiki could not be moved back; it stays at " +
                        path_text(to.wiki_root));
  // Each root names the place where its folder really is, even though the two are now apart.
  config.wiki_root = to.wiki_root;
  config.sources_root = from.sources_root;
  return diagnostics;
}

std::vector<std::string> seed_recent_from_sources(const fs::path& sources_root,
                                                  const std::optional<std::string>& workspace) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(sources_root, ec);
  if (!ec) {
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      std::error_code entry_ec;
      // Links to folders are left out, because the entry itself is examined.
      fs::file_status status = it->symlink_status(entry_ec);
      if (entry_ec || !fs::is_directory(status)) continue;
      std::string name = it->path().filename().native();
      // desktop.json can hold only valid UTF-8, and folders starting with a dot are hidden.
      if (!is_valid_utf8(name) || name.empty() || name[0] == '.') continue;
      names.push_back(std::move(name));
    }
  }
  std::sort(names.begin(), names.end());  // UTF-8 byte order is code-point order
  std::vector<std::string> recent;
  for (const auto& name : names) recent.push_back(path_text(sources_root / name));
  if (workspace) add_recent(recent, *workspace);
  // Cut after the open workspace was added at the front, so that it stays. With 15 other folders,
  // it and the first 11 by name remain.
  if (recent.size() > kMaxRecent) recent.resize(kMaxRecent);
  return recent;
}

Json VaultNotice::to_json() const {
  return {{"kind", "configUnreadable"}, {"kept", kept.empty() ? Json(nullptr) : Json(path_text(kept))}};
}

namespace {

// "desktop.json.broken-20240502-080000" beside the file (UTC), with "-2", "-3", …
// when that name is taken; empty when the file could not be moved there.
fs::path keep_broken_config(const fs::path& config_path, std::chrono::system_clock::time_point now) {
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &utc);
  std::string base = config_path.filename().string() + ".broken-" + stamp;
  for (int n = 1; n < 100; ++n) {
    // The first try uses the plain name, the next ones add "-2" up to "-99".
    fs::path target = config_path.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    // A hard link never replaces an entry, so an older kept copy stays.
    if (::link(config_path.c_str(), target.c_str()) == 0) {
      // The file has two names for a moment. If the old one cannot be removed, the new one is
      // taken away again, so the caller finds the file where it was.
      if (::unlink(config_path.c_str()) != 0) {
        ::unlink(target.c_str());
        return {};
      }
      return target;
    }
    // Only a taken name is worth another number; other errors, such as a file system without hard
    // links, would come back each time.
    if (errno != EEXIST) break;
  }
  return {};
}

}  // namespace

SettledVault settle_vault_config(const fs::path& config_path, const std::optional<fs::path>& documents,
                                 const FolderOps& ops, std::chrono::system_clock::time_point now) {
  SettledVault out;
  std::optional<VaultConfig> read = read_desktop_json(config_path);
  // A file that is there but unusable is the user's moved vault forgotten unless
  // it is kept and the user told; a missing file is a first start.
  std::error_code ec;
  fs::file_status status = fs::status(config_path, ec);
  // The second test catches a link whose target is missing: fs::exists follows it and finds
  // nothing, but the entry is there.
  bool present = fs::exists(status) || fs::is_symlink(fs::symlink_status(config_path, ec));
  bool write = true;
  if (!read && present) {
    VaultNotice notice;
    if (!fs::is_regular_file(status)) {
      notice.not_a_file = true;
    } else {
      notice.kept = keep_broken_config(config_path, now);
    }
    // Without a kept copy nothing may be written, or the defaults would replace the only copy of
    // the user's settings.
    write = !notice.kept.empty();
    out.notice = notice;
  }
  VaultConfig config = std::move(read).value_or(default_vault_config(documents));
  // Runs before the workspace is resolved, because a relative one must be joined to the sources
  // root that holds after the move.
  if (config.pending_move_from) out.diagnostics = fold_pending_move(config, ops);
  if (config.workspace) config.workspace = path_text(resolve_workspace_path(config.sources_root, *config.workspace));
  if (config.recent.empty()) config.recent = seed_recent_from_sources(config.sources_root, config.workspace);
  // Runs after the seeding, so a list emptied here is saved empty and seeded at the next start.
  std::erase_if(config.recent, [&](const std::string& entry) {
    std::error_code ec;
    return !fs::is_directory(fs::status(resolve_workspace_path(config.sources_root, entry), ec));
  });
  // check_vault_folder answers a code when it refuses. The start then goes on without an open
  // workspace.
  if (config.workspace &&
      check_vault_folder(resolve_workspace_path(config.sources_root, *config.workspace), config.wiki_root)) {
    config.workspace.reset();
  }
  if (write) out.error = write_desktop_json(config_path, config);
  out.config = std::move(config);
  return out;
}

void sweep_stale_writes(shell::App& app) {
  std::vector<fs::path> folders{app.data_dir()};
  // Call after load_vault_state, which registers the state; before that only the data folder is
  // swept.
  if (auto state = app.states().get<VaultState>()) {
    std::lock_guard lock(state->mutex);
    const VaultConfig& config = state->config;
    folders.push_back(config.wiki_root);
    folders.push_back(config.sources_root);
    if (config.workspace) folders.push_back(resolve_workspace_path(config.sources_root, *config.workspace));
  }
  try {
    // The thread is detached and may outlive this call, so it owns its list of folders and never
    // touches the state.
    std::thread([folders = std::move(folders)] {
      std::set<fs::path> swept;
      for (const auto& folder : folders) {
        // The minute of age keeps the sweep away from writes that are still running.
        if (swept.insert(folder).second) sweep_stale_temporaries(folder, std::chrono::seconds(60));
      }
    }).detach();
  } catch (const std::exception&) {
    // Without a thread the leftovers wait for the next start.
  }
}

std::optional<std::string> load_vault_state(shell::App& app) {
  fs::path data = app.data_dir();
  if (data.empty()) return std::string("the application data folder could not be determined");
  fs::path config_path = data / "desktop.json";
  SettledVault settled = settle_vault_config(config_path, documents_folder());
  // Logged before the error check, so the outcome of a move is recorded even when desktop.json
  // could not be written.
  for (const auto& line : settled.diagnostics) shell::log_line("vault", "error: " + line);
  if (settled.error) return settled.error;
  // The roots are created only after the move has settled which ones apply. Either one failing
  // ends the start.
  for (const fs::path& root : {settled.config.wiki_root, settled.config.sources_root}) {
    std::error_code ec;
    fs::create_directories(root, ec);
    if (ec) return ec.message();
    app.allow_fs_path(root);
  }
  auto state = std::make_shared<VaultState>();
  state->config_path = std::move(config_path);
  state->config = std::move(settled.config);
  if (settled.notice) state->notice = settled.notice->to_json();
  // Registered last, so a command finds a state with its paths, config and notice complete.
  app.states().manage(state);
  return std::nullopt;
}

}  // namespace zemro
