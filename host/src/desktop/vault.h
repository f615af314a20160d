#pragma once
// The vault: its two roots (wiki and sources), the open and recent workspaces and
// an unfinished move, remembered in desktop.json in the application data folder.
//
// Linux forms of rules that were first written for Windows, decided here once:
// - a path key keeps letter case and backslashes (both are part of a Linux file
//   name); only trailing slashes are dropped;
// - a "drive" is the root of a file system: "/" or a mount point;
// - the system folders are /usr, /etc, /bin, /sbin, /lib, /boot, /proc, /sys,
//   /dev, /var and /opt, and "/" itself (refused already as a drive);
// - the Documents folder is $XDG_DOCUMENTS_DIR, else the XDG user folder, else
//   $HOME/Documents.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"
#include "shell/json.h"
#include "shell/utf8.h"

namespace zemro {

using shell::Json;

struct VaultRoots {
  std::filesystem::path wiki_root;
  std::filesystem::path sources_root;
  bool operator==(const VaultRoots&) const = default;
};

// The content of desktop.json.
struct VaultConfig {
  std::filesystem::path wiki_root;
  std::filesystem::path sources_root;
  std::optional<std::string> workspace;  // absolute, or relative to the sources root
  std::vector<std::string> recent;       // newest first, at most 12
  std::optional<VaultRoots> pending_move_from;
  bool operator==(const VaultConfig&) const = default;
};

// What a folder dialog gave back.
struct FolderChoice {
  enum class Kind { Cancelled, Chosen, Failed };
  Kind kind = Kind::Cancelled;
  std::filesystem::path path;  // Chosen
  std::string error;           // Failed: the dialog's own error text
};

// Shows the system's folder dialog at a starting folder and waits until it closes.
// Called off the main thread; tests put their own in the state.
using FolderPicker = std::function<FolderChoice(const std::filesystem::path& start)>;
// Opens a folder with the desktop's default handler; an error text or nothing.
using FolderOpener = std::function<std::optional<std::string>(const std::string& path)>;

struct VaultState {
  std::mutex mutex;
  std::filesystem::path config_path;
  VaultConfig config;
  std::optional<VaultRoots> picked_vault;
  std::optional<std::filesystem::path> picked_location;
  std::optional<std::filesystem::path> picked_folder;
  // That desktop.json could not be used at this start (see VaultNotice); every
  // `vault_status` answer of the run carries it, and the main window tells it.
  std::optional<Json> notice;
  // Replaceable platform parts; empty means the real ones (GTK, GIO, restart).
  FolderPicker pick_folder;
  FolderOpener open_folder;
  std::function<void()> restart;
};

// An error text, or the answer.
struct VaultAnswer {
  std::optional<std::string> error;
  Json value;
  bool ok() const { return !error.has_value(); }
  static VaultAnswer fail(std::string e) { return {std::move(e), nullptr}; }
  static VaultAnswer answer(Json v) { return {std::nullopt, std::move(v)}; }
};

inline constexpr size_t kMaxRecent = 12;

// --- desktop.json and the path rules (the caller holds the state's mutex) -------

std::optional<VaultConfig> read_desktop_json(const std::filesystem::path& config_path);
std::optional<VaultConfig> parse_desktop_json(std::string_view bytes);
// The exact bytes written; an error text for a path that is not valid UTF-8.
VaultAnswer serialize_desktop_json(const VaultConfig& config);
// Writes through a temporary file in the same folder, renamed over the old one; a file
// that already holds exactly these bytes is left as it is.
std::optional<std::string> write_desktop_json(const std::filesystem::path& config_path, const VaultConfig& config);
std::optional<std::string> save_vault_config(VaultState& state);

std::filesystem::path resolve_workspace_path(const std::filesystem::path& sources_root, const std::string& text);
std::string path_key(std::string_view text);
std::string rebase_path(const std::filesystem::path& old_root, const std::filesystem::path& new_root,
                        const std::string& text);
std::string folder_display_name(const std::filesystem::path& path);
// A path's text with invalid UTF-8 replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
void add_recent(std::vector<std::string>& recent, const std::string& text);
void remove_recent_by_key(std::vector<std::string>& recent, std::string_view text);

// The open workspace first, then every recent one, resolved, without repeats.
std::vector<std::filesystem::path> known_workspace_paths(const VaultState& state);
Json build_vault_status(const VaultState& state);

// --- start-up, folder checks and the move ---------------------------------------

std::optional<std::filesystem::path> documents_folder();
VaultConfig default_vault_config(const std::optional<std::filesystem::path>& documents);

// nothing, or "missing", "drive", "wiki", "system"
std::optional<std::string> check_vault_folder(const std::filesystem::path& candidate,
                                              const std::filesystem::path& wiki_root);
// nothing, or "same", "nested", "notEmpty"
std::optional<std::string> check_vault_pair(const VaultRoots& current, const VaultRoots& next);
bool is_empty_folder(const std::filesystem::path& path);

// The two file-system steps of a move that can fail for reasons a test cannot
// provoke (another device, a file held open); tests replace them.
struct FolderOps {
  std::function<std::error_code(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
  std::function<std::error_code(const std::filesystem::path& folder)> remove_all;
  static FolderOps system();
};

struct MoveResult {
  std::error_code error;  // the first error; the move did not happen
  // The move copied everything but could not remove the whole source: the
  // destination is complete and this much of the source is left behind.
  std::optional<std::filesystem::path> leftover;
  bool ok() const { return !error; }
};
MoveResult move_folder(const std::filesystem::path& source, const std::filesystem::path& destination,
                       const FolderOps& ops = FolderOps::system());
std::error_code copy_tree(const std::filesystem::path& source, const std::filesystem::path& destination);

// Completes an unfinished move; answers the diagnostics it wrote.
std::vector<std::string> fold_pending_move(VaultConfig& config, const FolderOps& ops = FolderOps::system());
std::vector<std::string> seed_recent_from_sources(const std::filesystem::path& sources_root,
                                                  const std::optional<std::string>& workspace);

// Steps 2 to 8 of the start-up: read, fold, tidy and write desktop.json.
// A desktop.json that exists but cannot be used. A broken file is kept beside
// it as "desktop.json.broken-" and the time before the defaults are written
// (`kept` its path, empty when even that failed, and then nothing is written);
// a path that is no file at all (a folder) leaves the defaults in memory only.
struct VaultNotice {
  std::filesystem::path kept;
  bool not_a_file = false;
  // The record `vault_status` carries: {"kind": "configUnreadable", "kept": path or null}.
  Json to_json() const;
};

struct SettledVault {
  std::optional<std::string> error;
  VaultConfig config;
  std::vector<std::string> diagnostics;
  std::optional<VaultNotice> notice;
};
SettledVault settle_vault_config(const std::filesystem::path& config_path,
                                 const std::optional<std::filesystem::path>& documents,
                                 const FolderOps& ops = FolderOps::system(),
                                 std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Reads the vault configuration, completes a move, creates and grants both roots
// and registers VaultState. An error ends the start.
std::optional<std::string> load_vault_state(shell::App& app);

// On a thread of its own, removes what writes killed part-way left beside
// pages, notes and the program's data: the crash-safe write's temporaries older
// than a minute, in the data folder, the wiki root, the sources root and the
// open workspace.
void sweep_stale_writes(shell::App& app);

// --- workspace selection ----------------------------------------------------------

// The trimmed name, or "empty", "tooLong", "invalid".
VaultAnswer check_workspace_name(std::string_view name);
// What no name may hold: control characters and " * / : < > ? \ |.
bool is_forbidden_in_name(char32_t c);
// Code points of UTF-8 text (invalid bytes become U+FFFD), and back.
std::u32string decode_utf8(std::string_view s);
std::string encode_utf8(std::u32string_view s);
// Checks the folder, puts it first in the recent list, opens it and saves.
// Answers the new VaultStatus. The caller holds the state's mutex.
VaultAnswer select_workspace(VaultState& state, const std::filesystem::path& folder);

// --- page files -------------------------------------------------------------------

bool is_page_name(std::string_view name);
// "modified nanoseconds:size"; modification before 1970 counts as 0.
std::string format_page_stamp(int64_t seconds, int64_t nanos, uint64_t size);
Json read_page_entry(const std::filesystem::path& wiki_root, const std::string& tree, const std::string& id);
Json stat_page_entry(const std::filesystem::path& wiki_root, const std::string& tree, const std::string& id);

}  // namespace zemro
