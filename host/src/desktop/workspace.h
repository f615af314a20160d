#pragma once
// The open workspace's files: state shared with the window layer (the last drop
// and staged attachments), listings and whole-workspace walks, and the readers and
// the writer of single files. Paths are resolved by workspace_paths.h; every
// failure is one short code.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/opened.h"
#include "desktop/vault.h"
#include "shell/app.h"
#include "shell/reply.h"

struct stat;

namespace zemro {

struct Drops {
  std::mutex mutex;
  std::vector<std::string> paths;
};

struct Pending {
  std::mutex mutex;
  std::vector<std::string> paths;       // staged attachments, in order
  std::filesystem::path paste_folder;   // the private folder of the paste batch, or empty
};

// --- listing ----------------------------------------------------------------------

// One entry of a listing. A link, also one to a folder, is no folder; `modified`
// is the last-write time in milliseconds since 1970, 0 before it.
struct WorkspaceEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  uint64_t modified = 0;
  Json to_json() const;
};

struct FolderListing {
  std::optional<std::string> error;
  std::vector<WorkspaceEntry> entries;
  uint64_t more = 0;  // entries left out after the limit
};

inline constexpr size_t kTreeFolderCap = 5'000;

// One folder of the workspace, folders first, then (by_time) newest first, then by
// fully lower-cased name, then in listing order; at most `limit` entries. Dot names
// and names that are not UTF-8 are left out. Codes of resolve_under_root, and
// "notFound" for a folder that cannot be listed (a file).
FolderListing list_folder_sorted(const std::filesystem::path& workspace, std::string_view dir,
                                 std::optional<size_t> limit, bool by_time);

// Files of the whole workspace, breadth first, links never entered: at most 5,000
// when `limit` is absent, else min(limit, 50,000) (0 still yields the first file);
// at most 20,000 folders read. A missing workspace folder gives none.
std::vector<WorkspaceEntry> collect_workspace_files(const std::filesystem::path& workspace,
                                                    std::optional<uint64_t> limit);

// A file met by the search's walk: its workspace path and the path it was met at.
struct SearchCandidate {
  std::filesystem::path absolute;
  std::string path;
};

// Files of the canonical root, depth first with a stack of folders (the root's own
// files first, then the tree of the subfolder listed last), links never entered,
// the top "conversations" folder in any ASCII case left out; stops at `cap`.
std::vector<SearchCandidate> collect_search_candidates(const std::filesystem::path& root, size_t cap);

// A last-write time in milliseconds since 1970; 0 before it.
uint64_t modified_ms(const struct stat& st);

struct NoteWalk {
  std::optional<std::string> error;  // "notFound" when the workspace cannot be listed
  std::vector<std::string> paths;
};

// Notes (".md" in any ASCII case, matched by their stem) and, with `files`, every
// other file (matched by its whole name), breadth first, at most 100,000 folders
// read and `max` answers. With `name` (already lower-cased) only those whose fully
// lower-cased match text equals it.
NoteWalk walk_workspace(const std::filesystem::path& workspace, size_t max, const std::optional<std::string>& name,
                        bool files);

struct FileStamp {
  std::optional<std::string> error;
  uint64_t size = 0;
  uint64_t modified = 0;
};
// Size and time of a regular file named by a workspace path or an "ext:" key.
FileStamp workspace_file_stamp(VaultState& state, Opened& opened, std::string_view path);

// --- reading and writing --------------------------------------------------------

inline constexpr uint64_t kImageLimit = 10'485'760;
inline constexpr uint64_t kPdfLimit = 314'572'800;
inline constexpr uint64_t kDocumentLimit = 52'428'800;

struct FileBytes {
  std::optional<std::string> error;
  shell::Bytes bytes;
};

// Reads a regular file held open: kind and size from fstat, at most limit + 1
// bytes read, so a file that grows after the check is still refused ("tooLarge").
// "notFound" for anything but a regular file and for a failed read.
FileBytes read_limited(int fd, uint64_t limit);

// read_limited of a canonical target opened and checked under the canonical root.
FileBytes read_under_root(const std::filesystem::path& root, const std::filesystem::path& target, uint64_t limit);

// The file's UTF-8 text without a leading byte order mark.
struct FileText {
  std::optional<std::string> error;
  std::string text;
};
FileText read_workspace_file(VaultState& state, Opened& opened, std::string_view path);

// Replaces the text of an existing regular file with a writable text extension,
// crash-safe (a temporary beside it, renamed over it): a failure keeps the old
// text whole and answers "notFound".
std::optional<std::string> write_workspace_text(VaultState& state, Opened& opened, std::string_view path,
                                                std::string_view content);

enum class FileKind { Image, Pdf, Document };
// The bytes of an image, a PDF or a document (docx, xlsx, odt, csv); the kind's
// code ("notImage", "notPdf", "notDocument") before the path is resolved.
FileBytes read_workspace_kind(VaultState& state, Opened& opened, std::string_view path, FileKind kind);

// The bytes of an image among the paths of the last drop.
FileBytes read_dropped_image(Drops& drops, std::string_view path);

}  // namespace zemro
