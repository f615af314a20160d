#pragma once
// Files brought in from outside the workspace: attachments staged in `Pending`
// and copied into the workspace's "Attachments" folder, files dropped onto the
// file tree, and images, audio and video put beside a note.
//
// Nothing here overwrites what it did not mean to: copies go through an exclusive
// temporary file that no link can redirect, and finished copies take their name
// with a rename that refuses a name another writer took meanwhile.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault.h"
#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "shell/reply.h"

namespace zemro {

inline constexpr uint64_t kAttachmentLimit = 1'073'741'824;
inline constexpr uint64_t kNoteImageLimit = 52'428'800;
inline constexpr uint64_t kNoteMovieLimit = 17'179'869'184;
inline constexpr size_t kCopyChunk = 1'048'576;

struct StagingSummary {
  size_t count = 0;
  std::vector<std::string> conflicts;
  std::vector<std::string> folders;
  std::vector<std::string> too_large;
  Json to_json() const;
};

struct CopyResult {
  std::vector<std::string> copied;
  std::vector<std::string> skipped;
  Json to_json() const;
};

// "%" and two hex digits become that byte, everything else stays; invalid UTF-8
// becomes U+FFFD.
std::string percent_decode(std::string_view text);

// Classifies the paths against the disk, replaces `Pending` with the ones staged.
StagingSummary stage_attachments(const std::filesystem::path& workspace, const std::vector<std::string>& paths,
                                 Pending& pending);

// The canonical "Attachments" folder, made on first need; "notFound", "outside",
// "noWorkspace", "exists".
PathAnswer ensure_attachments_folder(const std::filesystem::path& workspace);

// The paths requested that equal one of the last drop's, in requested order;
// `Drops` is left empty whatever is kept.
std::vector<std::string> take_dropped(Drops& drops, const std::vector<std::string>& requested);

// Writes one pasted file into the batch's private folder and appends it to
// `Pending`; index 0 begins a new batch. "notFound" when it cannot be written.
std::optional<std::string> stage_pasted_file(Pending& pending, uint64_t index, std::string_view encoded_name,
                                             const shell::Bytes& bytes);

// Removes the private paste folder, if any, with everything in it.
void drop_paste_folder(Pending& pending);

struct AttachProgress {
  std::string name;
  uint64_t done = 0;
  uint64_t total = 0;
};

enum class OnConflict { Replace, KeepBoth, UseExisting, Cancel };
std::optional<OnConflict> parse_on_conflict(const Json& value);

// Copies the taken pending paths into "Attachments" under the policy; calls
// `progress` at most once per 100 ms. A CopyResult or an error code.
struct CopyAnswer {
  std::optional<std::string> error;
  CopyResult result;
};
CopyAnswer copy_pending_attachments(const std::filesystem::path& workspace, const std::vector<std::string>& paths,
                                    OnConflict policy, const std::function<void(const AttachProgress&)>& progress);

struct NoteMediaResult {
  std::vector<std::string> copied, skipped, too_large, failed;
  Json to_json() const;
};
struct NoteMediaAnswer {
  std::optional<std::string> error;
  NoteMediaResult result;
};
// Images, audio and video into "Attachments" under free names; files already in
// the workspace answer their own relative paths.
NoteMediaAnswer import_note_media(const std::filesystem::path& workspace, const std::vector<std::string>& paths);

// Stores a pasted image as a new file in "Attachments": its relative path or a code.
struct PastedImage {
  std::optional<std::string> error;
  std::string path;
};
PastedImage save_pasted_image(const std::filesystem::path& workspace, std::string_view encoded_name,
                              const shell::Bytes& bytes);

// Copies dropped paths into the workspace folder `dir`.
struct ImportAnswer {
  std::optional<std::string> error;
  CopyResult result;
};
ImportAnswer import_dropped_paths(const std::filesystem::path& workspace, std::string_view dir,
                                  const std::vector<std::string>& paths);

// Tests only: runs after a copy's temporary file is written, before its rename.
extern std::function<void(const std::filesystem::path& folder, const std::string& target)> before_attachment_rename;

}  // namespace zemro
