// Reading and writing single workspace files. Kind and location are checked
// before the disk is touched; the file is then opened once, checked at use (still
// under the workspace, a regular file, within its limit) and read whole from that
// descriptor, never reopened by name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "desktop/vault_paths.h"
#include "desktop/workspace.h"
#include "desktop/workspace_paths.h"
#include "shell/file_replace.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

// Only A to Z are folded, so "notes/A.MD" gives "md" and letters outside ASCII stay as they are. A
// path with no extension, or one that is not valid UTF-8, gives an empty string, which
// extension_in takes as no match.
std::string ascii_lower_extension(std::string_view path) {
  auto ext = path_extension(path);
  if (!ext || !is_valid_utf8(*ext)) return {};
  std::string out = *ext;
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  }
  return out;
}

bool extension_in(std::string_view path, std::initializer_list<std::string_view> list) {
  std::string ext = ascii_lower_extension(path);
  return !ext.empty() && std::find(list.begin(), list.end(), ext) != list.end();
}

// Decides by the extension alone, not by the content. "Makefile" and ".md" both count as having no
// extension and are refused.
bool is_writable_text(std::string_view path) {
  return extension_in(path, {"md", "markdown", "txt", "csv",  "py",  "pyw", "js",  "mjs", "cjs", "jsx",
                             "ts", "mts",      "cts", "tsx",  "json", "jsonc", "sh", "bash", "zsh", "c",
                             "h",  "cpp",      "cc",  "cxx",  "hpp", "hh",  "hxx", "cs",  "excalidraw"});
}

// O_NONBLOCK: opening a named pipe must not wait for a writer; fstat then refuses it.
constexpr int kReadFlags = O_NONBLOCK | O_NOCTTY;

// Opens the canonical target rather than the path as given: links are followed while resolving,
// and the check after opening compares two canonical paths.
FileBytes read_resolved(const Readable& readable, uint64_t limit) {
  Resolved resolved = resolve_under_root(readable.folder, readable.rel);
  if (!resolved.ok()) return {resolved.error, {}};
  return read_under_root(resolved.root, resolved.target, limit);
}

}  // namespace

// The descriptor stays with the caller, who closes it on success and on failure alike.
FileBytes read_limited(int fd, uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return {"notFound", {}};
  if (static_cast<uint64_t>(st.st_size) > limit) return {"tooLarge", {}};
  FileBytes out;
  // The spare byte leaves room for the read that finds the end. A 10-byte file gets 11 bytes: the
  // first read fills 10, the second asks for 1 and gets 0, with no resize.
  out.bytes.resize(static_cast<size_t>(st.st_size) + 1);
  size_t done = 0;
  // One byte past the limit shows a file that grew after the check.
  while (done <= limit) {
    // Reached when the file has grown since fstat. The new size is at least done + 1, so a read
    // never asks for zero bytes, which would look like the end of the file. With a limit of 10000
    // and 5001 bytes full, the buffer becomes 10001.
    if (done == out.bytes.size()) out.bytes.resize(std::min<uint64_t>(limit + 1, out.bytes.size() * 2 + 4096));
    ssize_t n = ::read(fd, out.bytes.data() + done, out.bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {"notFound", {}};
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  if (done > limit) return {"tooLarge", {}};
  // Drops the spare room, and also fits the result to a file that shrank during the read.
  out.bytes.resize(done);
  return out;
}

FileBytes read_under_root(const fs::path& root, const fs::path& target, uint64_t limit) {
  std::string error;
  int fd = open_under_root(root, target, kReadFlags, error);
  if (fd < 0) return {error, {}};
  FileBytes out = read_limited(fd, limit);
  ::close(fd);
  return out;
}

FileText read_workspace_file(VaultState& state, Opened& opened, std::string_view path) {
  Readable readable = resolve_readable_path(state, opened, path);
  if (!readable.ok()) return {readable.error, {}};
  FileBytes read = read_resolved(readable, text_size_limit(readable.rel));
  if (read.error) return {read.error, {}};
  std::string_view text(reinterpret_cast<const char*>(read.bytes.data()), read.bytes.size());
  // A leading byte order mark is no part of the text. A file holding just those three bytes reads
  // as empty text.
  if (text.size() > 2 && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  if (!is_valid_utf8(text)) return {"notText", {}};
  return {std::nullopt, std::string(text)};
}

// Replaces the content of an existing regular file and creates none. Returns no value on success,
// otherwise an error code.
std::optional<std::string> write_workspace_text(VaultState& state, Opened& opened, std::string_view path,
                                                std::string_view content) {
  Readable readable = resolve_readable_path(state, opened, path);
  if (!readable.ok()) return readable.error;
  // Reading rules are not enough for a write: this step also refuses the folder itself and
  // anything in the conversations folder.
  PathAnswer target = resolve_for_change(readable.folder, readable.rel);
  if (!target.ok()) return target.error;
  // The empty relative path yields the canonical form of the folder, which open_under_root needs
  // for its comparison.
  Resolved root = resolve_under_root(readable.folder, "");
  if (!root.ok()) return root.error;

  // The folder is held open from here on, so the checks below and the write reach
  // the same entry even when a folder on the way is swapped meanwhile.
  std::string error;
  int folder = open_under_root(root.root, target.path.parent_path(), O_DIRECTORY, error);
  if (folder < 0) return error;
  // Each return after the open goes through here, so the descriptor is closed on every path.
  auto close_folder = [&](std::optional<std::string> answer) {
    ::close(folder);
    return answer;
  };
  // Asks again where the folder really is, since resolve_for_change judged it by name before it
  // was opened. inner[depth] is the first component below the root; for the root itself there is
  // none.
  auto real = descriptor_path(folder);
  auto inner = real ? path_components(*real) : std::vector<std::string>{};
  size_t depth = path_components(root.root).size();
  if (inner.size() > depth && is_conversations_path(inner[depth])) return close_folder("conversations");

  std::string name = target.path.filename().string();
  struct stat st {};
  // A link under this name is refused too, because its own attributes are read and not those of
  // the file it points to.
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
    return close_folder("notFound");
  }
  if (!is_writable_text(readable.rel)) return close_folder("notText");
  // The limit matches the one for reading, so a write cannot leave a file that is too large to
  // read back.
  if (content.size() > text_size_limit(readable.rel)) return close_folder("tooLarge");
  if (replace_file_at(folder, name, content.data(), content.size()) != 0) return close_folder("notFound");
  return close_folder(std::nullopt);
}

FileBytes read_workspace_kind(VaultState& state, Opened& opened, std::string_view path, FileKind kind) {
  Readable readable = resolve_readable_path(state, opened, path);
  if (!readable.ok()) return {readable.error, {}};
  switch (kind) {
    case FileKind::Image:
      if (!is_image_extension(readable.rel)) return {"notImage", {}};
      return read_resolved(readable, kImageLimit);
    case FileKind::Pdf:
      if (!extension_in(readable.rel, {"pdf"})) return {"notPdf", {}};
      return read_resolved(readable, kPdfLimit);
    case FileKind::Document:
      // csv is accepted here as a document and is also writable as text.
      if (!extension_in(readable.rel, {"docx", "xlsx", "odt", "csv"})) return {"notDocument", {}};
      return read_resolved(readable, kDocumentLimit);
  }
  // Answers for a kind that no case above handles.
  return {"notFound", {}};
}

FileBytes read_dropped_image(Drops& drops, std::string_view path) {
  if (has_nul(path)) return {"nothingDropped", {}};
  std::vector<std::string> dropped;
  {
    // The list is copied so that the lock is not held during the path comparisons and the file
    // read.
    std::lock_guard lock(drops.mutex);
    dropped = drops.paths;
  }
  fs::path wanted{std::string(path)};
  bool found = std::any_of(dropped.begin(), dropped.end(), [&](const std::string& p) { return same_path(p, wanted); });
  if (!found) return {"nothingDropped", {}};
  if (!is_image_extension(path)) return {"notImage", {}};
  // There is no root to compare with here; the match with the dropped paths is what admits the
  // file. kReadFlags keeps a named pipe from blocking the open.
  int fd = ::open(wanted.c_str(), O_RDONLY | O_CLOEXEC | kReadFlags);
  if (fd < 0) return {"notFound", {}};
  FileBytes out = read_limited(fd, kImageLimit);
  ::close(fd);
  return out;
}

}  // namespace zemro
