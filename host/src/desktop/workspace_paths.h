#pragma once
// Paths inside the open workspace: how a relative path or an "ext:" key becomes a
// file on disk and which code each way of failing answers, the reserved
// "conversations" folder, extension lists and size limits, free copy names and
// the walk that copies dropped folders in. Nothing here creates or changes a
// file except `walk_import_tree`.
//
// Linux forms of rules first written for Windows, decided here once:
// - only a leading "/" is a root; "\" and ":" are ordinary name characters, so
//   "C:\x" names a file called that;
// - a link is what lstat calls a symbolic link; nothing else counts as one;
// - canonical means realpath(3);
// - a path or name holding NUL is refused before any check ("outside"), as the
//   system would read it only up to the NUL and reach another file.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/opened.h"
#include "desktop/vault.h"

namespace zemro {

// A path or an error code ("noWorkspace", "outside", "notFound", "notOpened",
// "conversations").
struct PathAnswer {
  std::optional<std::string> error;
  std::filesystem::path path;
  bool ok() const { return !error.has_value(); }
  static PathAnswer fail(std::string e) { return {std::move(e), {}}; }
};

// A target resolved under a folder: both canonical.
struct Resolved {
  std::optional<std::string> error;
  std::filesystem::path root;
  std::filesystem::path target;
  bool ok() const { return !error.has_value(); }
};

// The base folder and relative path of a readable path.
struct Readable {
  std::optional<std::string> error;
  std::filesystem::path folder;
  std::string rel;
  bool ok() const { return !error.has_value(); }
};

bool has_nul(std::string_view text);

// The open workspace folder (not canonical, not tested), or "noWorkspace".
PathAnswer resolve_in_workspace(VaultState& state);

// Canonical folder and target, or the first code met: "outside" for a NUL, a root
// or a ".." component, "noWorkspace" when the folder cannot be canonicalised,
// "notFound" when the target cannot, "outside" when it lies elsewhere. "" and
// "./a" resolve like the folder and "a".
Resolved resolve_under_root(const std::filesystem::path& folder, std::string_view rel);

// An "ext:" key (four characters or more) → the opened file's folder and name, or
// "notOpened"; anything else → the open workspace folder and the path unchanged,
// or "noWorkspace". "outside" for a path holding NUL.
Readable resolve_readable_path(VaultState& state, Opened& opened, std::string_view path);

// For changing an existing entry: every check of resolve_under_root, then
// "outside" for the folder itself, "conversations" for anything in the top
// "conversations" folder (ASCII case ignored), also when the canonical target
// reaches it through a link. Answers the folder joined with the trimmed path.
PathAnswer resolve_for_change(const std::filesystem::path& folder, std::string_view rel);

// The entry at `rel` when it is itself a link, whatever it points at (out of the
// workspace, or nowhere): its folder resolved under `folder`, the link not
// followed. "notFound" when it is no link; the folder's own codes, and
// "conversations" for the reserved folder, as `resolve_for_change` answers them.
PathAnswer resolve_link_for_change(const std::filesystem::path& folder, std::string_view rel);

// Whether a resolved target lies in the top "conversations" folder (ASCII case
// ignored) of its root, also when a link on the way led there.
bool reaches_conversations(const Resolved& resolved);

// resolve_in_workspace then resolve_under_root: the canonical path.
PathAnswer resolve_workspace_file(VaultState& state, std::string_view rel);

// Whether the first plain component is "conversations", ASCII case ignored.
bool is_conversations_path(std::string_view rel);

// "a/b//" + "c" → "a/b/c"; "" + "c" → "c". The name is not checked.
std::string join_rel(std::string_view folder, std::string_view name);

// The name when nothing of that name exists in the folder (links followed, an
// error counts as free), else "stem (n).ext" with the first free n. A name that
// ends in "." keeps it after the number; ".gitignore" has no extension. None for a
// name holding NUL or "/", which no entry can have.
std::optional<std::string> unique_name(const std::filesystem::path& folder, std::string_view name);

// The extension of a path's last component: the text after its last "."; none
// when there is no "." or the only one leads the name (".md").
std::optional<std::string> path_extension(std::string_view path);

// Full Unicode lower-casing (ICU, root locale) of valid UTF-8.
std::string lower_text(std::string_view text);

// The path's extension, valid UTF-8 and fully lower-cased, is on the list.
bool has_extension(std::string_view path, std::initializer_list<std::string_view> list);
// has_extension with the import list of file kinds the sources view opens.
bool listing_extensions(std::string_view path);
// png, jpg, jpeg, gif, webp, svg, bmp, ASCII case ignored.
bool is_image_extension(std::string_view path);

inline constexpr uint64_t kTextLimit = 2'097'152;
inline constexpr uint64_t kDrawingLimit = 52'428'800;
// kDrawingLimit for "excalidraw" in any ASCII case, else kTextLimit.
uint64_t text_size_limit(std::string_view path);

// The first n Unicode scalar values of valid UTF-8 text, or all of it.
std::string truncate_chars(std::string_view text, size_t n);

struct ImportLists {
  std::vector<std::string> copied;   // top-level results, under the names they got
  std::vector<std::string> skipped;  // every name left out, at any depth
};

// Copies each source into `destination` (canonical) in turn; a source that holds
// the destination is not walked and its name is skipped. With accept_all false
// only files that listing_extensions accepts are copied.
ImportLists collect_import_files(const std::filesystem::path& destination,
                                 const std::vector<std::filesystem::path>& sources, bool accept_all);

// Copies one source (a file or a whole folder, depth first, with a stack of its
// own rather than recursion): dot names are ignored, links are skipped and never
// followed. Appends the top-level result to `copied`, every skipped name to
// `skipped`.
void walk_import_tree(const std::filesystem::path& source, const std::filesystem::path& destination, bool accept_all,
                      std::vector<std::string>& copied, std::vector<std::string>& skipped);

// Opens a canonical target for reading and checks at use that the descriptor's
// real path (from /proc) still lies under the canonical root: a folder swapped
// for a link after resolving reaches nothing. The descriptor, or -1 with
// "outside" or "notFound". `flags` are added to O_RDONLY | O_CLOEXEC.
int open_under_root(const std::filesystem::path& root, const std::filesystem::path& target, int flags,
                    std::string& error);

// The real path of an open descriptor, from /proc/self/fd.
std::optional<std::filesystem::path> descriptor_path(int fd);

}  // namespace zemro
