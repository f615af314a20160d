// The vault and workspace-selection commands and the page file commands.
#include <mutex>

#include "desktop/vault.h"
#include "desktop/vault_paths.h"
#include "platform/vault_platform.h"
#include "app/commands.h"

namespace zemro {

namespace fs = std::filesystem;

std::u32string decode_utf8(std::string_view s) {
  std::u32string out;
  // The loop reads continuation bytes without a bounds check, which holds only because invalid
  // sequences have been replaced here first.
  std::string valid = utf8_lossy(s);
  for (size_t i = 0; i < valid.size();) {
    auto b = static_cast<unsigned char>(valid[i]);
    // The lead byte alone gives the length. For "é" (C3 A9), 0xC3 is below 0xE0, so len is 2 and
    // cp starts as 0x03; the second byte then gives (0x03 << 6) | 0x29 = 0xE9.
    int len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(valid[i + k]) & 0x3F);
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t cp : s) append_utf8(out, static_cast<uint32_t>(cp));
  return out;
}

namespace {

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_forbidden_in_name(char32_t c) {
  // The second range takes in DEL (0x7F) and the C1 controls. The space, 0x20, passes, so names
  // may hold spaces inside.
  if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
  switch (c) {
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|':
      return true;
    default:
      return false;
  }
}

namespace {

shell::CommandReply reply(const VaultAnswer& answer) {
  return answer.ok() ? shell::CommandReply::ok(answer.value) : shell::CommandReply::fail(*answer.error);
}

// Calls save_vault_config, so the caller must hold the state's mutex.
shell::CommandReply saved_or_error(VaultState& state) {
  if (auto error = save_vault_config(state)) return shell::CommandReply::fail(*error);
  return shell::CommandReply::ok(nullptr);
}

VaultState& vault(Invocation& inv) { return inv.state<VaultState>("state"); }

// Must be called without the state's mutex, because the picker waits until the user closes the
// dialog. A picker in the state wins over the native one, which needs an app to show its window.
FolderChoice pick(Invocation& inv, VaultState& state, const fs::path& start) {
  if (state.pick_folder) return state.pick_folder(start);
  if (!inv.app) return {FolderChoice::Kind::Failed, {}, "no folder dialog"};
  return pick_folder_native(*inv.app, inv.window, start);
}

// Shows the folder dialog at the sources root and keeps the choice in one slot.
shell::CommandReply pick_workspace_slot(Invocation& inv, std::optional<fs::path> VaultState::*slot) {
  VaultState& state = vault(inv);
  fs::path start;
  {
    // Only the starting folder is copied under the lock. Holding the mutex while the dialog is
    // open would block every other command that needs the state.
    std::lock_guard lock(state.mutex);
    start = state.config.sources_root;
  }
  FolderChoice choice = pick(inv, state, start);
  // A cancelled dialog answers null and leaves an earlier choice in the slot as it was.
  if (choice.kind == FolderChoice::Kind::Cancelled) return shell::CommandReply::ok(nullptr);
  if (choice.kind == FolderChoice::Kind::Failed) return shell::CommandReply::fail(choice.error);
  std::lock_guard lock(state.mutex);
  state.*slot = choice.path;
  return shell::CommandReply::ok(path_text(choice.path));
}

// Runs `entry` for each requested page and keeps the order of the request, so the caller can match
// answers by position. The root is copied out first, so reading many files does not hold the
// mutex.
Json page_entries(Invocation& inv, Json (*entry)(const fs::path&, const std::string&, const std::string&)) {
  VaultState& state = vault(inv);
  fs::path wiki_root;
  {
    std::lock_guard lock(state.mutex);
    wiki_root = state.config.wiki_root;
  }
  Json out = Json::array();
  // Each element is a pair: the tree first, then the page id.
  for (const auto& pair : inv.arg("pages")) {
    out.push_back(entry(wiki_root, pair[0].get<std::string>(), pair[1].get<std::string>()));
  }
  return out;
}

}  // namespace

VaultAnswer check_workspace_name(std::string_view name) {
  // Trimming works on code points because white space such as U+3000 takes several bytes in UTF-8.
  std::u32string chars = decode_utf8(name);
  size_t begin = 0, end = chars.size();
  while (begin < end && is_white_space(chars[begin])) ++begin;
  while (end > begin && is_white_space(chars[end - 1])) --end;
  std::u32string_view trimmed(chars.data() + begin, end - begin);
  if (trimmed.empty()) return VaultAnswer::fail("empty");
  // The limit counts code points after trimming: 100 times "é" passes although it is 200 bytes,
  // 101 times does not.
  if (trimmed.size() > 100) return VaultAnswer::fail("tooLong");
  for (char32_t c : trimmed) {
    if (is_forbidden_in_name(c)) return VaultAnswer::fail("invalid");
  }
  // This also refuses "." and "..", which create_workspace would otherwise join to the parent
  // folder and so name the parent itself or the folder above. front() and back() are valid because
  // the empty name has already left.
  if (trimmed.front() == U'.' || trimmed.back() == U'.') return VaultAnswer::fail("invalid");
  return VaultAnswer::answer(encode_utf8(trimmed));
}

VaultAnswer select_workspace(VaultState& state, const fs::path& folder) {
  // The check comes before any change, so a refused folder leaves both the recent list and the
  // open workspace alone. Its code, such as "missing" or "wiki", becomes the error text.
  if (auto code = check_vault_folder(folder, state.config.wiki_root)) return VaultAnswer::fail(*code);
  std::string text = path_text(folder);
  add_recent(state.config.recent, text);
  state.config.workspace = text;
  if (auto error = save_vault_config(state)) return VaultAnswer::fail(*error);
  return VaultAnswer::answer(build_vault_status(state));
}

// The handlers share one VaultState and take its mutex themselves. Those that show a dialog, open
// a folder, read pages or restart copy what they need under the lock and let go of it first;
// select_workspace and saved_or_error run with it held.
void bind_vault_commands(CommandTable& t) {
  t.bind("vault_status", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    Json status = build_vault_status(state);
    if (state.notice) status["notice"] = *state.notice;
    return shell::CommandReply::ok(std::move(status));
  });

  t.bind("list_recent_workspaces", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    Json out = Json::array();
    for (const auto& entry : state.config.recent) {
      fs::path resolved = resolve_workspace_path(state.config.sources_root, entry);
      std::error_code ec;
      // A folder that is gone or cannot be examined stays in the list with "exists" false; the
      // error code keeps fs::status from throwing.
      out.push_back({{"name", folder_display_name(resolved)},
                     {"path", path_text(resolved)},
                     {"exists", fs::is_directory(fs::status(resolved, ec))}});
    }
    return shell::CommandReply::ok(std::move(out));
  });

  // Opens only what the recent list already holds. The argument serves as a key to find the entry,
  // and the folder is resolved from the stored text; "/a/b/" finds "/a/b" because the key drops
  // trailing slashes.
  t.bind("open_workspace", [](Invocation& inv) {
    VaultState& state = vault(inv);
    const std::string key = path_key(inv.arg("path").get<std::string>());
    std::lock_guard lock(state.mutex);
    for (const auto& entry : state.config.recent) {
      if (path_key(entry) != key) continue;
      // `folder` is a copy and the handler returns at once, since select_workspace changes the
      // list this loop is walking and the iterator must not be used afterwards.
      fs::path folder = resolve_workspace_path(state.config.sources_root, entry);
      return reply(select_workspace(state, folder));
    }
    return shell::CommandReply::fail("unknown");
  });

  t.bind("open_picked_workspace", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    // The pick is taken out of the state, so it serves one call, even when select_workspace
    // refuses the folder. A second call needs a new dialog or gets "notPicked".
    std::optional<fs::path> picked = std::exchange(state.picked_folder, std::nullopt);
    if (!picked) return shell::CommandReply::fail("notPicked");
    return reply(select_workspace(state, *picked));
  });

  t.bind("create_workspace", [](Invocation& inv) {
    VaultAnswer name = check_workspace_name(inv.arg("name").get<std::string>());
    if (!name.ok()) return reply(name);
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    fs::path parent;
    if (inv.arg("inPicked").get<bool>()) {
      if (!state.picked_location) return shell::CommandReply::fail("notPicked");
      // Unlike picked_folder, the location is not cleared, so several workspaces can be created in
      // it after one dialog.
      parent = *state.picked_location;
    } else {
      parent = state.config.sources_root;
    }
    fs::path target = parent / name.value.get<std::string>();
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone also counts as a taken
    // name.
    if (fs::exists(fs::symlink_status(target, ec))) return shell::CommandReply::fail("exists");
    fs::create_directories(target, ec);
    if (ec) return shell::CommandReply::fail(ec.message());
    return reply(select_workspace(state, target));
  });

  t.bind("close_workspace", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    // The recent list keeps the entry, so the workspace can be opened again through
    // open_workspace.
    state.config.workspace.reset();
    return saved_or_error(state);
  });

  t.bind("forget_workspace", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::lock_guard lock(state.mutex);
    // Touches the list alone: the folder on disk and the open workspace stay as they are.
    remove_recent_by_key(state.config.recent, inv.arg("path").get<std::string>());
    return saved_or_error(state);
  });

  t.bind("open_vault_folder", [](Invocation& inv) {
    VaultState& state = vault(inv);
    const std::string which = inv.arg("which").get<std::string>();
    std::string folder;
    FolderOpener opener;
    {
      std::lock_guard lock(state.mutex);
      if (which == "wiki") {
        folder = path_text(state.config.wiki_root);
      } else if (which == "sources") {
        folder = path_text(state.config.sources_root);
      } else if (which == "workspace") {
        if (!state.config.workspace) return shell::CommandReply::fail("noWorkspace");
        folder = path_text(resolve_workspace_path(state.config.sources_root, *state.config.workspace));
      } else {
        return shell::CommandReply::fail("unknown vault folder: " + which);
      }
      // The opener is copied out with the folder text so that it can run after the lock is
      // released.
      opener = state.open_folder;
    }
    auto error = opener ? opener(folder) : open_folder_native(folder);
    if (error) return shell::CommandReply::fail(*error);
    return shell::CommandReply::ok(nullptr);
  });

  // Moves no files. It saves the new roots together with the old ones in pending_move_from, and
  // fold_pending_move carries out the move at the next start, before the state is registered.
  t.bind("relocate_vault", [](Invocation& inv) {
    VaultState& state = vault(inv);
    std::function<void()> restart;
    {
      std::lock_guard lock(state.mutex);
      if (!state.picked_vault) return shell::CommandReply::fail("notPicked");
      // Must be copied before the roots are overwritten, because it becomes the source of the
      // move.
      const VaultRoots current{state.config.wiki_root, state.config.sources_root};
      if (auto code = check_vault_pair(current, *state.picked_vault)) return shell::CommandReply::fail(*code);
      const VaultConfig before = state.config;
      state.config.wiki_root = state.picked_vault->wiki_root;
      state.config.sources_root = state.picked_vault->sources_root;
      state.config.pending_move_from = current;
      if (auto error = save_vault_config(state)) {
        // Not scheduled: the running program keeps pointing at the roots that hold
        // the pages, never at an empty destination.
        state.config = before;
        return shell::CommandReply::fail(*error);
      }
      // Copied out so that the restart runs without the mutex held. By now the request is already
      // saved in desktop.json.
      restart = state.restart;
    }
    if (!restart) {
      if (!inv.app) return shell::CommandReply::fail("no program to restart");
      restart_program();
    }
    restart();
    return shell::CommandReply::ok(nullptr);
  });

  t.bind("pick_vault_folder", [](Invocation& inv) {
    VaultState& state = vault(inv);
    fs::path start;
    {
      std::lock_guard lock(state.mutex);
      // For a wiki root of /home/u/Documents/Zemro/Wiki the dialog starts at
      // /home/u/Documents/Zemro. If that folder is missing, it starts one level higher, at
      // /home/u/Documents.
      start = path_parent(state.config.wiki_root).value_or(state.config.wiki_root);
    }
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(start, ec))) {
      if (auto parent = path_parent(start)) start = *parent;
    }
    FolderChoice choice = pick(inv, state, start);
    if (choice.kind == FolderChoice::Kind::Cancelled) return shell::CommandReply::ok(nullptr);
    if (choice.kind == FolderChoice::Kind::Failed) return shell::CommandReply::fail(choice.error);
    std::lock_guard lock(state.mutex);
    // The user picks the folder that will hold both roots: /mnt/data gives /mnt/data/Wiki and
    // /mnt/data/Sources. They are only remembered here; relocate_vault checks them and puts them
    // into effect.
    VaultRoots picked{choice.path / "Wiki", choice.path / "Sources"};
    state.picked_vault = picked;
    // Describes the picked roots for display, while state.config still names the current ones.
    return shell::CommandReply::ok(vault_status_with(picked, state.config));
  });

  t.bind("pick_workspace_folder", [](Invocation& inv) { return pick_workspace_slot(inv, &VaultState::picked_folder); });
  t.bind("pick_workspace_location",
         [](Invocation& inv) { return pick_workspace_slot(inv, &VaultState::picked_location); });

  t.bind("read_wiki_pages", [](Invocation& inv) {
    Json entries = page_entries(inv, read_page_entry);
    // Anything but true takes the plain answer. The deflated one dumps the entries itself as
    // compact JSON, with invalid UTF-8 replaced, because the default error handler would throw on
    // it.
    if (inv.arg("deflate") != true) return shell::CommandReply::ok(std::move(entries));
    // Asked for by a large read: a volume's texts cross as a fraction of the pieces.
    return shell::deflated(shell::CommandReply::encoded(entries.dump(-1, ' ', false, Json::error_handler_t::replace)));
  });
  t.bind("stat_wiki_pages",
         [](Invocation& inv) { return shell::CommandReply::ok(page_entries(inv, stat_page_entry)); });
}

}  // namespace zemro
