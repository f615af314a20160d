/*
 * Creates, renames, moves, deletes, copies in and reveals entries, and binds the commands that do
 * so. A command resolves its root folder, the operation checks names and paths below it, and only
 * then is the disk changed; the answer is a relative path, nothing, or a short code. Checks alone
 * are not relied on, since another process can act between a check and the change: creation is
 * exclusive, renames ask the kernel not to replace, and deletion works through open folder
 * descriptors. The reserved conversations folder is tested both by the path as written and by
 * where it leads.
 */
#include "desktop/workspace_entries.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <cerrno>

#include "app/commands.h"
#include "desktop/vault_paths.h"
#include "desktop/workspace_paths.h"
#include "shell/facilities/facilities.h"

namespace zemro {

namespace fs = std::filesystem;

// Empty unless set, and then called by rename_no_replace for renames and moves alike; a rename
// that only changes letter case does not pass through it.
std::function<void(const fs::path& destination)> before_entry_rename;

namespace {

// Closes a descriptor when it goes out of scope.
struct Fd {
  // -1, or any negative value from a failed open, means nothing is held and nothing is closed.
  // Copying is deleted because two owners would close the same number twice, perhaps after it was
  // given to another file.
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Call only after the answer's ok() was tested, as the value is read as a string without a check.
std::string text_of(const VaultAnswer& answer) { return answer.value.get<std::string>(); }

// Only `name` is lowered, so `suffix` must be given in lower case.
bool ends_with_lower(const std::string& name, std::string_view suffix) {
  return lower_text(name).ends_with(suffix);
}

// A single write may take only part of the data, so the loop advances by what was taken: of 101
// bytes, a write of 60 leaves 41 for the next round. An interrupted call is repeated, and size 0
// succeeds without writing, which is how an empty note is made.
bool write_all(int fd, const void* data, size_t size) {
  auto* at = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, at, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool create_file_at(int folder, const std::string& name, const void* data, size_t size) {
  // O_EXCL together with O_CREAT fails on any existing name, links included. The mode 0666 is
  // still narrowed by the process's umask.
  int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool written = write_all(fd, data, size);
  // The close comes first in the expression so that it runs even after a failed write; its own
  // failure counts too, since some file systems report a write error only there.
  written = ::close(fd) == 0 && written;
  if (!written) {
    // The removal may overwrite errno, which create_entry reads afterwards to choose between
    // "exists" and "notFound".
    int saved = errno;
    ::unlinkat(folder, name.c_str(), 0);
    errno = saved;
  }
  return written;
}

namespace {

// Whether two existing entries are one: the same canonical path, or the same
// file under names that differ only in letter case (a case-blind file system).
bool same_entry(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::canonical(a, ec1), cb = fs::canonical(b, ec2);
  if (!ec1 && !ec2 && ca == cb) return true;
  struct stat sa {}, sb {};
  // lstat looks at the entries themselves, so a link is compared by its own inode and not by its
  // target's.
  if (::lstat(a.c_str(), &sa) != 0 || ::lstat(b.c_str(), &sb) != 0) return false;
  // Device and inode alone would not do: hard links "a.md" and "b.md" share both but are two
  // entries. The names must also match once lowered, as "Plan.md" and "plan.md" do.
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         lower_text(a.filename().string()) == lower_text(b.filename().string());
}

// Counts a dangling link as existing, which plain stat would report as missing.
bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Renames without replacing anything: "exists" when the destination appeared after
// the caller's check. A file system without RENAME_NOREPLACE gets one more check
// right before a plain rename.
std::optional<std::string> rename_no_replace(const fs::path& from, const fs::path& to) {
  if (before_entry_rename) before_entry_rename(to);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return std::nullopt;
  if (errno == EEXIST) return "exists";
  // These two codes mean that the flag or the call is not supported. Any other failure, such as a
  // missing permission, ends here and is not retried with the plain rename, which could replace a
  // file.
  if (errno != EINVAL && errno != ENOSYS) return "notFound";
  if (exists_no_follow(to)) return "exists";
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::nullopt : std::optional<std::string>("notFound");
}

// Removes the entry `name` of an open folder; a folder with its contents, entered
// only through descriptors opened without following links.
bool remove_tree_at(int folder, const char* name) {
  struct stat st {};
  if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  // Links end up here as well, because the lookup above does not follow them; the link is unlinked
  // and its target stays untouched.
  if (!S_ISDIR(st.st_mode)) return ::unlinkat(folder, name, 0) == 0;
  int fd = ::openat(folder, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  // On success the stream owns the descriptor and closedir closes it; only when this fails must it
  // be closed by hand.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The names are collected before anything is removed, because it is unspecified how readdir
  // behaves for entries that change during the reading.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(dir)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  bool ok = true;
  // The recursive call stands left of && so that one failure does not keep the siblings from being
  // removed. Each level keeps its folder open while the levels below are worked on.
  for (const auto& n : names) ok = remove_tree_at(::dirfd(dir), n.c_str()) && ok;
  ::closedir(dir);
  // The folder itself is tried only when everything inside went; after a failure it stays with
  // whatever could not be removed.
  return ok && ::unlinkat(folder, name, AT_REMOVEDIR) == 0;
}

// The parent's relative folder of a path: trailing "/" dropped, then all before
// the last "/". A "\" is a name character here.
std::string_view parent_rel(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // "Sub/a.md" and "Sub/a/" both give "Sub"; "a.md" has no slash and gives the empty text, the top
  // of the workspace. The view points into the caller's text and must not outlive it.
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
}

std::string trim_trailing_slashes(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

}  // namespace

// The order of the checks decides which code is answered when several apply: reserved folder, then
// name, then path, then an existing entry.
EntryAnswer create_entry(const fs::path& workspace, std::string_view dir, std::string_view name, EntryKind kind) {
  if (is_conversations_path(dir)) return EntryAnswer::fail("conversations");
  VaultAnswer checked = check_workspace_name(name);
  if (!checked.ok()) return EntryAnswer::fail(*checked.error);
  std::string final_name = text_of(checked);
  // A note "Plan" becomes "Plan.md", "PLAN.MD" stays, and "a.txt" becomes "a.txt.md", since only
  // the kind's own ending counts. A folder's extension is empty, so its name is left alone.
  std::string_view extension = kind == EntryKind::Note ? ".md" : kind == EntryKind::Drawing ? ".excalidraw" : "";
  if (!extension.empty() && !ends_with_lower(final_name, extension)) final_name += extension;

  Resolved folder = resolve_under_root(workspace, dir);
  if (!folder.ok()) return EntryAnswer::fail(*folder.error);
  // A link "notes" → "conversations" names the reserved folder too.
  if (reaches_conversations(folder)) return EntryAnswer::fail("conversations");
  std::string error;
  // Holding the folder open ties the check and the creation below to the same folder, even if its
  // path is renamed or replaced meanwhile.
  Fd fd(open_under_root(folder.root, folder.target, O_DIRECTORY, error));
  struct stat st {};
  // When the folder could not be opened, the entry is looked up by path instead, so that "exists"
  // still comes before "notFound". Both lookups follow links, so a dangling one passes here and is
  // stopped by the exclusive creation.
  if (fd.fd >= 0 ? ::fstatat(fd.fd, final_name.c_str(), &st, 0) == 0
                 : ::stat((folder.target / final_name).c_str(), &st) == 0) {
    return EntryAnswer::fail("exists");
  }
  if (fd.fd < 0) return EntryAnswer::fail("notFound");

  bool made = false;
  switch (kind) {
    case EntryKind::Note:
      made = create_file_at(fd.fd, final_name, "", 0);
      break;
    case EntryKind::Drawing:
      made = create_file_at(fd.fd, final_name, kEmptyDrawing.data(), kEmptyDrawing.size());
      break;
    case EntryKind::Folder:
      made = ::mkdirat(fd.fd, final_name.c_str(), 0777) == 0;
      break;
  }
  // Something that appeared since the check, a dangling link included, is never replaced.
  if (!made) return EntryAnswer::fail(errno == EEXIST ? "exists" : "notFound");
  return {std::nullopt, join_rel(dir, final_name)};
}

EntryAnswer rename_entry(const fs::path& workspace, std::string_view path, std::string_view name) {
  PathAnswer source = resolve_for_change(workspace, path);
  if (!source.ok()) return EntryAnswer::fail(*source.error);
  VaultAnswer checked = check_workspace_name(name);
  if (!checked.ok()) return EntryAnswer::fail(*checked.error);
  struct stat st {};
  if (::lstat(source.path.c_str(), &st) != 0) return EntryAnswer::fail("notFound");

  std::string new_name = text_of(checked);
  // Renaming "notes.txt" to "plan" gives "plan.txt", while "plan.md" is taken as typed. Folders
  // are left out, as a dot in their name marks no type.
  if (!S_ISDIR(st.st_mode) && !path_extension(new_name)) {
    if (auto ext = path_extension(source.path.filename().string())) new_name += "." + *ext;
  }
  std::string rel = join_rel(parent_rel(path), new_name);
  // Tested on the finished relative path, after a kept extension was added, so the check sees the
  // name that will be on disk.
  if (is_conversations_path(rel)) return EntryAnswer::fail("conversations");

  fs::path destination = source.path.parent_path() / new_name;
  // On a case-blind file system, renaming "plan.md" to "Plan.md" finds the destination present
  // although it is the source itself; same_entry tells this apart from a real clash.
  bool same = exists_no_follow(destination) && same_entry(source.path, destination);
  if (!same && exists_no_follow(destination)) return EntryAnswer::fail("exists");
  if (same) {
    // The no-replace rename would answer "exists" here, because the destination name already leads
    // to the source.
    if (::rename(source.path.c_str(), destination.c_str()) != 0) return EntryAnswer::fail("notFound");
  } else if (auto error = rename_no_replace(source.path, destination)) {
    return EntryAnswer::fail(*error);
  }
  return {std::nullopt, rel};
}

EntryAnswer move_entry(const fs::path& workspace, std::string_view path, std::string_view dir) {
  PathAnswer source = resolve_for_change(workspace, path);
  if (!source.ok()) return EntryAnswer::fail(*source.error);
  if (is_conversations_path(dir)) return EntryAnswer::fail("conversations");
  Resolved folder = resolve_under_root(workspace, dir);
  if (!folder.ok()) return EntryAnswer::fail(*folder.error);
  if (reaches_conversations(folder)) return EntryAnswer::fail("conversations");
  std::error_code ec;
  if (!fs::is_directory(folder.target, ec)) return EntryAnswer::fail("notFound");
  // Compares canonical paths so that a link cannot hide that the destination lies in the source:
  // moving "a" into "a/b" is "invalid". If the source has no canonical path, the test is skipped
  // and the rename decides.
  fs::path canonical_source = fs::canonical(source.path, ec);
  if (!ec && path_inside(folder.target, canonical_source)) return EntryAnswer::fail("invalid");

  // The lossy text is only for the answer and the reserved-name check; the destination below uses
  // the original bytes, so a name that is not UTF-8 keeps its exact spelling on disk.
  std::string name = utf8_lossy(source.path.filename().native());
  if (name.empty()) return EntryAnswer::fail("notFound");
  std::string rel = join_rel(dir, name);
  if (is_conversations_path(rel)) return EntryAnswer::fail("conversations");

  fs::path destination = folder.target / source.path.filename();
  if (!exists_no_follow(destination)) {
    if (auto error = rename_no_replace(source.path, destination)) return EntryAnswer::fail(*error);
    return {std::nullopt, rel};
  }
  // The entry found at the destination may be the source itself, when it is moved into the folder
  // it is already in. Nothing is renamed then, and the given path comes back without its trailing
  // slashes.
  if (same_entry(source.path, destination)) return {std::nullopt, trim_trailing_slashes(path)};
  return EntryAnswer::fail("exists");
}

// Succeeds with an empty optional. A folder whose removal stops halfway also answers "notFound",
// and what was already deleted stays deleted.
std::optional<std::string> delete_entry(const fs::path& workspace, std::string_view path) {
  PathAnswer target = resolve_for_change(workspace, path);
  // A link goes itself, wherever it points: one leading out of the workspace,
  // or to nothing, is refused above only for its target.
  if (!target.ok() && (target.error == "outside" || target.error == "notFound")) {
    // The second lookup replaces the answer only when it succeeds; otherwise the first error code
    // is the one returned.
    if (PathAnswer link = resolve_link_for_change(workspace, path); link.ok()) target = link;
  }
  if (!target.ok()) return target.error;
  // Resolving the empty path gives the root that open_under_root needs to check the parent folder
  // against.
  Resolved root = resolve_under_root(workspace, "");
  if (!root.ok()) return root.error;
  // The folder that holds the entry, held open, so the removal acts on the entry checked.
  std::string error;
  Fd folder(open_under_root(root.root, target.path.parent_path(), O_DIRECTORY, error));
  if (folder.fd < 0) return "notFound";
  std::string name = target.path.filename().string();
  struct stat st {};
  // The type is read again through the open folder, without following links, because it decides
  // between removing a tree and removing one entry.
  if (::fstatat(folder.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return "notFound";
  bool removed = S_ISDIR(st.st_mode) ? remove_tree_at(folder.fd, name.c_str())
                                     : ::unlinkat(folder.fd, name.c_str(), 0) == 0 ||
                                           ::unlinkat(folder.fd, name.c_str(), AT_REMOVEDIR) == 0;
  if (!removed) return "notFound";
  return std::nullopt;
}

// The key is looked up before the workspace, so an unknown key answers "notOpened" even when no
// workspace is open.
EntryAnswer copy_opened_into_workspace(VaultState& state, Opened& opened, std::string_view key) {
  auto file = opened_path_for_key(opened, std::string(key));
  if (!file) return EntryAnswer::fail("notOpened");
  PathAnswer workspace = resolve_in_workspace(state);
  if (!workspace.ok()) return EntryAnswer::fail(*workspace.error);
  Resolved folder = resolve_under_root(workspace.path, "");
  if (!folder.ok()) return EntryAnswer::fail(*folder.error);
  // One path goes in, so the first copied name is the whole answer, and an empty list means that
  // the copy failed.
  ImportLists lists = collect_import_files(folder.target, {*file}, true);
  if (lists.copied.empty()) return EntryAnswer::fail("notCopied");
  return {std::nullopt, lists.copied.front()};
}

namespace {

// The opener's reveal, answered when it is done; the command runs on the main thread.
shell::CommandReply reveal(Invocation& inv, const Resolved& resolved) {
  if (!resolved.ok()) return shell::CommandReply::fail(*resolved.error);
  if (!inv.app) return shell::CommandReply::fail("no file manager could be reached");
  auto reply = inv.answer_later();
  reveal_item(*inv.app, resolved.target, [reply](std::optional<std::string> error) {
    reply->send(error ? shell::CommandReply::fail(*error) : shell::CommandReply::ok(nullptr));
  });
  return shell::CommandReply::ok(nullptr);
}

shell::CommandReply answer(const EntryAnswer& a) {
  return a.ok() ? shell::CommandReply::ok(a.path) : shell::CommandReply::fail(*a.error);
}

std::string text_arg(Invocation& inv, const char* key) { return inv.arg(key).get<std::string>(); }

// Runs a body on the open workspace folder, or answers "noWorkspace".
template <class Body>
shell::CommandReply in_workspace(Invocation& inv, Body body) {
  // The body runs before this function returns, so the lambdas passed in may capture `inv` and
  // other locals by reference. It must return a CommandReply.
  PathAnswer workspace = resolve_in_workspace(inv.state<VaultState>("state"));
  if (!workspace.ok()) return shell::CommandReply::fail(*workspace.error);
  return body(workspace.path);
}

CommandBody create_command(EntryKind kind) {
  // `kind` is captured by value because the body is kept in the command table long after
  // create_command has returned.
  return [kind](Invocation& inv) {
    return in_workspace(inv, [&](const fs::path& ws) {
      return answer(create_entry(ws, text_arg(inv, "dir"), text_arg(inv, "name"), kind));
    });
  };
}

}  // namespace

void bind_workspace_entry_commands(CommandTable& table) {
  table.bind("create_workspace_note", create_command(EntryKind::Note));
  table.bind("create_workspace_drawing", create_command(EntryKind::Drawing));
  table.bind("create_workspace_folder", create_command(EntryKind::Folder));
  table.bind("rename_workspace_entry", [](Invocation& inv) {
    return in_workspace(inv, [&](const fs::path& ws) {
      return answer(rename_entry(ws, text_arg(inv, "path"), text_arg(inv, "name")));
    });
  });
  table.bind("move_workspace_entry", [](Invocation& inv) {
    return in_workspace(inv, [&](const fs::path& ws) {
      return answer(move_entry(ws, text_arg(inv, "path"), text_arg(inv, "dir")));
    });
  });
  table.bind("delete_workspace_entry", [](Invocation& inv) {
    return in_workspace(inv, [&](const fs::path& ws) {
      auto error = delete_entry(ws, text_arg(inv, "path"));
      return error ? shell::CommandReply::fail(*error) : shell::CommandReply::ok(nullptr);
    });
  });
  table.bind("reveal_workspace_entry", [](Invocation& inv) {
    return in_workspace(inv, [&](const fs::path& ws) { return reveal(inv, resolve_under_root(ws, text_arg(inv, "path"))); });
  });
  table.bind("reveal_wiki_entry", [](Invocation& inv) {
    VaultState& state = inv.state<VaultState>("state");
    fs::path wiki_root;
    {
      // The root is copied under the lock, which is released before the path is resolved, so other
      // users of the state do not wait for the disk.
      std::lock_guard lock(state.mutex);
      wiki_root = state.config.wiki_root;
    }
    return reveal(inv, resolve_under_root(wiki_root, text_arg(inv, "path")));
  });
  table.bind("add_opened_to_workspace", [](Invocation& inv) {
    return answer(copy_opened_into_workspace(inv.state<VaultState>("state"), inv.state<Opened>("opened"),
                                             text_arg(inv, "key")));
  });
}

}  // namespace zemro
