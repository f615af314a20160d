#pragma once
// Changing the workspace's entries: creating notes, drawings and folders,
// renaming, moving and deleting entries, copying an opened file in, and filing a
// saved web page. Paths are resolved by workspace_paths.h; every answer is a new
// relative path or one short code.
//
// Nothing here replaces an entry it did not mean to: new files and folders are
// created exclusively, renames and moves refuse a destination that appeared after
// the check, and no link is followed when something is created or deleted.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/opened.h"
#include "desktop/vault.h"
#include "shell/reply.h"

namespace zemro {

class CommandTable;

// Creates the entry `name` of an open folder with these bytes, exclusively and
// never through a link: false with errno EEXIST when anything of that name is
// there, a dangling link included. A file left by a failed write is removed.
bool create_file_at(int folder, const std::string& name, const void* data, size_t size);

// A relative path, or an error code.
struct EntryAnswer {
  std::optional<std::string> error;
  std::string path;
  bool ok() const { return !error.has_value(); }
  static EntryAnswer fail(std::string e) { return {std::move(e), {}}; }
};

enum class EntryKind { Note, Drawing, Folder };

// The one-line document a new drawing holds (101 bytes).
inline constexpr std::string_view kEmptyDrawing =
    R"({"type":"excalidraw","version":2,"source":"https://zemro.app","elements":[],"appState":{},"files":{}})";

// A note ("…md" kept in any case, else ".md" added), a drawing (".excalidraw"
// likewise) or a folder named `name` (checked and trimmed) in the folder `dir`.
// Answers `dir` joined with the final name; "exists" for any entry of that name,
// a dangling link included.
EntryAnswer create_entry(const std::filesystem::path& workspace, std::string_view dir, std::string_view name,
                         EntryKind kind);

// Gives an entry a new name in its folder; a file keeps its extension when the
// new name has none. A change of letter case alone is a plain rename.
EntryAnswer rename_entry(const std::filesystem::path& workspace, std::string_view path, std::string_view name);

// Moves an entry into the folder `dir` under its own name; "invalid" into itself,
// the path unchanged when it already lies there.
EntryAnswer move_entry(const std::filesystem::path& workspace, std::string_view path, std::string_view dir);

// Removes an entry for good: a folder with everything below it, a link itself,
// never what a link points to, at any depth.
std::optional<std::string> delete_entry(const std::filesystem::path& workspace, std::string_view path);

// Copies the opened file (or folder) of `key` to the top of the workspace under
// a free name; "notOpened", "noWorkspace", "notFound", "notCopied".
EntryAnswer copy_opened_into_workspace(VaultState& state, Opened& opened, std::string_view key);

// The stem a web page's title gives its file: forbidden and control characters
// become spaces, white space runs one space, at most 80 characters, no dots or
// white space at the ends; "Web page" when nothing is left.
std::string web_page_stem(std::string_view title);

// Files a saved page as "Websites/<stem>.<extension>" under a free name, created
// exclusively, so two saves never replace each other; "noWorkspace", "outside",
// "notFound", "exists".
EntryAnswer save_web_page(VaultState& state, std::string_view title, std::string_view extension,
                          const shell::Bytes& bytes);

// Binds the nine entry commands (create, rename, move, delete, reveal, add opened).
void bind_workspace_entry_commands(CommandTable& table);

// Tests only: runs between a rename's or move's check of the destination and the
// rename itself.
extern std::function<void(const std::filesystem::path& destination)> before_entry_rename;

}  // namespace zemro
