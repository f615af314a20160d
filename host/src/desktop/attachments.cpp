/*
 * Brings outside files into the workspace, from drops, the file picker, the clipboard and pasted
 * bytes. Attachments take two steps: staging stores the paths in Pending and reports conflicts,
 * folders and oversized files, then attach_pending takes that batch and copies it under the chosen
 * conflict policy. Note media and pasted images skip the staging and are written at once under a
 * free name. Dropped paths are accepted when they match what Drops holds, and each request empties
 * that list. Pending and Drops are shared between commands, so their lists are swapped out under
 * their mutexes.
 */
#include "desktop/attachments.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

#include "app/commands.h"
#include "desktop/workspace_entries.h"
#include "platform/file_pick.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

// Called with the folder and the target name once a part file is complete and before it gets its
// final name, the moment at which another writer could take that name. Unset, it is skipped.
std::function<void(const fs::path&, const std::string&)> before_attachment_rename;

namespace {

constexpr const char* kAttachments = "Attachments";

Json names(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& n : list) out.push_back(n);
  return out;
}

// The last component as valid text, or none.
std::optional<std::string> last_name(const fs::path& path) {
  // A path ending in a slash has no last component, so it gives none as well.
  std::string name = path.filename().string();
  if (name.empty() || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

// Owns one descriptor and closes it on every way out of a scope. It can't be copied, since two
// owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Gives up ownership, so a caller can close the file itself and look at the result. The
  // destructor then finds -1 and leaves it alone.
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// write() may take fewer bytes than asked, so it goes on from where the last call stopped. A
// signal that interrupts a call isn't a failure. Zero bytes succeed without a call.
bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Gives 0 at the end of the file and -1 on a real error. Interrupted reads are started again.
ssize_t read_some(int fd, char* buf, size_t size) {
  for (;;) {
    ssize_t n = ::read(fd, buf, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

// A private folder for one paste batch: mode 0700, a name nobody can guess.
fs::path make_paste_folder() {
  fs::path base;
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  // The runtime directory counts only as an absolute path to an existing directory. Otherwise the
  // system's temporary folder is used, and "/tmp" when even that can't be found.
  if (runtime && *runtime == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    base = runtime;
  } else {
    std::error_code ec;
    base = fs::temp_directory_path(ec);
    if (ec) base = "/tmp";
  }
  std::string templ = (base / "zemro-paste-XXXXXX").string();
  // mkdtemp replaces the X characters inside the string itself, so `templ` holds the real name
  // afterwards. An empty path tells the caller that no folder was made.
  if (!::mkdtemp(templ.data())) return {};
  return templ;
}

// Removes a paste folder we made; a link in its place is removed, never followed.
void remove_paste_folder(const fs::path& folder) {
  if (folder.empty()) return;
  std::error_code ec;
  fs::remove_all(folder, ec);  // does not follow links, at any depth
}

// Both paths are resolved through their links before they are compared. If either can't be
// resolved, the answer is that they differ.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec1, ec2;
  fs::path ca = fs::canonical(a, ec1);
  fs::path cb = fs::canonical(b, ec2);
  return !ec1 && !ec2 && ca == cb;
}

// Creates ".<target>.zemro-part" exclusively, after unlinking a leftover of that
// name (a link included), so the bytes never go through a planted link.
int open_part(int folder, const std::string& part) {
  ::unlinkat(folder, part.c_str(), 0);
  // If someone creates the name again after the unlink, O_EXCL makes this fail with -1 rather than
  // open their file.
  return ::openat(folder, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

// Streams src into dst in 1 MiB chunks: inside the kernel where the two file
// systems allow it (as cp does, which saves a trip through user memory), else
// through one buffer. At most `limit` bytes unless `limit` is 0. False on a read
// or write failure or past the limit.
bool stream(int src, int dst, uint64_t limit, const std::function<void(uint64_t)>& on_chunk) {
  uint64_t done = 0;
  for (;;) {
    // With null offsets the kernel moves both files' own positions forward. The buffered loop is
    // entered only while nothing has been copied, so it starts at the beginning of both files.
    ssize_t n = ::copy_file_range(src, nullptr, dst, nullptr, kCopyChunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Not for this pair of files (another file system, a special file): the buffer.
      if (done == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) break;
      return false;
    }
    // Nothing at the start may be a file that reports no size (procfs): read it.
    if (n == 0 && done == 0) break;
    if (n == 0) return true;
    done += static_cast<uint64_t>(n);
    // The limit is tested after the chunk was written, so the destination may already be too long.
    // On false the caller has to remove it.
    if (limit && done > limit) return false;
    if (on_chunk) on_chunk(done);
  }
  // Allocated only when the kernel copy was not possible or gave nothing. An empty file ends up
  // here too: the first read gives 0 and the copy succeeds.
  std::vector<char> buf(kCopyChunk);
  for (;;) {
    ssize_t n = read_some(src, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    done += static_cast<uint64_t>(n);
    if (limit && done > limit) return false;
    if (!write_all(dst, buf.data(), static_cast<size_t>(n))) return false;
    // The callback gets the running total of this file, not the size of the last chunk.
    if (on_chunk) on_chunk(done);
  }
}

// Covers sound as well as video files, which share one size limit in import_note_media.
bool is_movie_extension(std::string_view name) {
  return has_extension(name, {"mp4", "m4v", "webm", "mov", "mp3", "m4a", "aac", "wav", "ogg", "oga", "opus", "flac"});
}

// Creates a new file under a free copy name of `name`: its descriptor and name,
// or -1 after 100 names taken meanwhile or any other failure.
int create_free(const fs::path& folder_path, int folder, const std::string& name, std::string& chosen) {
  // Finding a free name and creating it are two steps, and another writer can come in between.
  // O_EXCL turns that into EEXIST, and the search starts again. Any other error ends it at once.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto free_name = unique_name(folder_path, name);
    if (!free_name) return -1;
    int fd = ::openat(folder, free_name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      chosen = *free_name;
      return fd;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

}  // namespace

Json StagingSummary::to_json() const {
  Json out = Json::object();
  // Counts the staged paths alone. Folders and oversized files are listed below but not included.
  out["count"] = count;
  out["conflicts"] = names(conflicts);
  out["folders"] = names(folders);
  out["tooLarge"] = names(too_large);
  return out;
}

Json CopyResult::to_json() const {
  Json out = Json::object();
  out["copied"] = names(copied);
  out["skipped"] = names(skipped);
  return out;
}

Json NoteMediaResult::to_json() const {
  Json out = Json::object();
  out["copied"] = names(copied);
  out["skipped"] = names(skipped);
  out["tooLarge"] = names(too_large);
  out["failed"] = names(failed);
  return out;
}

// "a%20b" becomes "a b", while an incomplete or non-hex sequence such as "100%" or "%zz" stays as
// written. Bytes are collected first and checked as UTF-8 at the end, because one character may
// span several escapes: "%C3%A9" is a single letter.
std::string percent_decode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
      // Skips the two digits, and the loop's own step passes the percent sign.
      i += 2;
    } else {
      bytes.push_back(text[i]);
    }
  }
  return utf8_lossy(bytes);
}

StagingSummary stage_attachments(const fs::path& workspace, const std::vector<std::string>& paths, Pending& pending) {
  StagingSummary out;
  std::vector<std::string> staged;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      // A path that can't be examined now stays in the batch, and the copy decides about it later.
      staged.push_back(p);
    } else if (S_ISDIR(st.st_mode)) {
      // stat follows links, so a link to a folder is listed here too. A file of exactly the limit
      // is still accepted below.
      out.folders.push_back(utf8_lossy(fs::path(p).filename().string()));
    } else if (static_cast<uint64_t>(st.st_size) > kAttachmentLimit) {
      out.too_large.push_back(utf8_lossy(fs::path(p).filename().string()));
    } else {
      staged.push_back(p);
    }
  }
  fs::path folder = workspace / kAttachments;
  for (const auto& p : staged) {
    auto name = last_name(p);
    struct stat st {};
    if (name && ::stat((folder / *name).c_str(), &st) == 0) out.conflicts.push_back(*name);
  }
  out.count = staged.size();
  std::lock_guard lock(pending.mutex);
  // Replaces the previous batch instead of adding to it. The paste folder is left in place,
  // because the staged paths may point into it.
  pending.paths = std::move(staged);
  return out;
}

PathAnswer ensure_attachments_folder(const fs::path& workspace) {
  fs::path at = workspace / kAttachments;
  struct stat st {};
  // EEXIST is accepted because another task may have made the folder between the two calls.
  if (::stat(at.c_str(), &st) != 0 && ::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
    return PathAnswer::fail("notFound");
  }
  // "Attachments" may itself be a link, so the place it leads to is checked against the workspace
  // before anything is written there.
  Resolved r = resolve_under_root(workspace, kAttachments);
  if (!r.ok()) return PathAnswer::fail(*r.error);
  std::error_code ec;
  // Something other than a folder already has the name.
  if (!fs::is_directory(r.target, ec)) return PathAnswer::fail("exists");
  return {std::nullopt, r.target};
}

// Gives back those requested paths that were really dropped. The whole drop is used up by one
// call, even when nothing matches, so a second request for it gets an empty list.
std::vector<std::string> take_dropped(Drops& drops, const std::vector<std::string>& requested) {
  std::vector<std::string> taken;
  {
    std::lock_guard lock(drops.mutex);
    taken.swap(drops.paths);
  }
  std::vector<std::string> kept;
  for (const auto& r : requested) {
    fs::path want(r);
    for (const auto& t : taken) {
      // Compared as paths, part by part, so "/a//b" matches "/a/b".
      if (fs::path(t) == want) {
        kept.push_back(r);
        break;
      }
    }
  }
  return kept;
}

void drop_paste_folder(Pending& pending) {
  fs::path folder;
  {
    std::lock_guard lock(pending.mutex);
    // Taken out under the lock and deleted after it, so a slow removal doesn't hold up other users
    // of Pending.
    folder.swap(pending.paste_folder);
  }
  remove_paste_folder(folder);
}

std::optional<std::string> stage_pasted_file(Pending& pending, uint64_t index, std::string_view encoded_name,
                                             const shell::Bytes& bytes) {
  std::string decoded = percent_decode(encoded_name);
  std::lock_guard lock(pending.mutex);
  // Index 0 starts a new paste: the folder and the paths of the batch before it go. Other indexes
  // add to the current batch, so the file with index 0 has to arrive first.
  if (index == 0) {
    remove_paste_folder(pending.paste_folder);
    pending.paste_folder.clear();
    pending.paths.clear();
  }
  VaultAnswer checked = check_workspace_name(decoded);
  // A name the workspace wouldn't accept doesn't lose the file; it gets a plain one instead.
  std::string name = checked.ok() ? checked.value.get<std::string>() : "Pasted file";
  if (pending.paste_folder.empty()) {
    pending.paste_folder = make_paste_folder();
    if (pending.paste_folder.empty()) return "notFound";
  }
  // Each index has its own subfolder, so two pasted files called "image.png" become "0/image.png"
  // and "1/image.png" and both keep their name.
  fs::path slot = pending.paste_folder / std::to_string(index);
  std::error_code ec;
  fs::create_directories(slot, ec);
  if (ec) return "notFound";
  fs::path file = slot / name;
  Fd fd(::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0 || !write_all(fd.get(), reinterpret_cast<const char*>(bytes.data()), bytes.size())) {
    return "notFound";
  }
  // Recorded only after all bytes were written, so a failed write leaves no path in the batch.
  pending.paths.push_back(file.string());
  return std::nullopt;
}

// The words must match exactly, case included. Anything else, a value that isn't a string among
// them, gives none.
std::optional<OnConflict> parse_on_conflict(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& s = value.get_ref<const std::string&>();
  if (s == "replace") return OnConflict::Replace;
  if (s == "keepBoth") return OnConflict::KeepBoth;
  if (s == "useExisting") return OnConflict::UseExisting;
  if (s == "cancel") return OnConflict::Cancel;
  return std::nullopt;
}

// Each file is written under a hidden part name and renamed when complete, so an unfinished copy
// never appears under the final name. A file that fails lands in `skipped` and the rest go on.
// `error` is set only when the Attachments folder can't be used.
CopyAnswer copy_pending_attachments(const fs::path& workspace, const std::vector<std::string>& paths,
                                    OnConflict policy, const std::function<void(const AttachProgress&)>& progress) {
  using Clock = std::chrono::steady_clock;
  // Progress is sent at most every 100 ms across the whole batch, counted from here, so a copy
  // that takes less sends none.
  auto last_event = Clock::now();
  CopyAnswer out;
  // Ends with empty lists and no error, before the folder would be created.
  if (policy == OnConflict::Cancel) return out;
  PathAnswer folder = ensure_attachments_folder(workspace);
  if (!folder.ok()) {
    out.error = folder.error;
    return out;
  }
  // Part files, renames and removals go through this descriptor, so they stay in the folder that
  // was checked even if its path changes meanwhile.
  Fd dir(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) {
    out.error = "notFound";
    return out;
  }
  uint64_t total = 0;
  for (const auto& p : paths) {
    struct stat st {};
    if (::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) total += static_cast<uint64_t>(st.st_size);
  }
  uint64_t finished = 0;
  for (const auto& p : paths) {
    auto name = last_name(p);
    struct stat own {};
    // Hidden files, names that aren't valid text and files that are gone are passed over without
    // appearing in either list. last_name never gives an empty name, so reading its first
    // character is fine.
    if (!name || (*name)[0] == '.' || ::lstat(p.c_str(), &own) != 0) continue;
    if (S_ISDIR(own.st_mode) || S_ISLNK(own.st_mode)) {
      out.result.skipped.push_back(*name);
      finished += static_cast<uint64_t>(own.st_size);
      continue;
    }
    fs::path dest = folder.path / *name;
    struct stat there {};
    std::string target = *name;
    bool replace = false;
    bool copy = true;
    // Links are not followed here, so a dangling link also counts as a taken name.
    if (::fstatat(dir.get(), name->c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0) {
      if (same_file(p, dest)) {
        // The source already is the file in Attachments. It is reported as copied, and opening it
        // for replacement is avoided.
        copy = false;
      } else if (policy == OnConflict::UseExisting) {
        copy = false;
      } else if (policy == OnConflict::Replace && S_ISREG(there.st_mode)) {
        // Only a regular file is replaced. When the name belongs to a link or a folder, the copy
        // gets a free name, just as with keepBoth.
        replace = true;
      } else {
        auto free_name = unique_name(folder.path, *name);
        if (!free_name) copy = false;
        target = free_name.value_or(*name);
      }
    }
    if (!copy) {
      out.result.copied.push_back(target);
      finished += static_cast<uint64_t>(own.st_size);
      continue;
    }
    bool ok = false;
    std::string part;
    // O_NOFOLLOW refuses a link that took the file's place after the lstat above.
    Fd src(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (src.get() >= 0) {
      // "a.png" is written as ".a.png.zemro-part". The part keeps this name even if the target
      // changes in the loop below.
      part = "." + target + ".zemro-part";
      Fd dst(open_part(dir.get(), part));
      if (dst.get() >= 0) {
        ok = stream(src.get(), dst.get(), 0, [&](uint64_t done) {
          auto now = Clock::now();
          if (progress && now - last_event >= std::chrono::milliseconds(100)) {
            last_event = now;
            progress({*name, finished + done, total});
          }
        });
        // Some file systems report a failed write only on close, so its result decides too.
        // Releasing first keeps the destructor from closing the number again.
        if (ok) ok = ::close(dst.release()) == 0;
      }
    }
    if (ok) {
      if (before_attachment_rename) before_attachment_rename(folder.path, target);
      if (replace) {
        // The rename swaps the old file for the new one in one step, so readers see either the one
        // or the other, complete.
        ok = ::renameat(dir.get(), part.c_str(), dir.get(), target.c_str()) == 0;
      } else {
        // A name another writer took since the check goes to the next free name.
        ok = false;
        for (int attempt = 0; attempt < 100; ++attempt) {
          // RENAME_NOREPLACE fails with EEXIST instead of overwriting, which makes the check and
          // the rename one step. After that a new free name is looked up from the original one.
          if (::renameat2(dir.get(), part.c_str(), dir.get(), target.c_str(), RENAME_NOREPLACE) == 0) {
            ok = true;
            break;
          }
          if (errno != EEXIST) break;
          auto free_name = unique_name(folder.path, *name);
          if (!free_name) break;
          target = *free_name;
        }
      }
    }
    if (ok) {
      out.result.copied.push_back(target);
    } else {
      // `part` is still empty when the source couldn't be opened, and then there is nothing to
      // remove.
      if (!part.empty()) ::unlinkat(dir.get(), part.c_str(), 0);
      out.result.skipped.push_back(*name);
    }
    // Advances for failed files as well, so the progress of the following ones doesn't fall
    // behind.
    finished += static_cast<uint64_t>(own.st_size);
  }
  return out;
}

// Sorts every path into one of four lists: copied, skipped for a wrong type, too large, or failed.
// Unlike attachments there is no conflict policy, and a taken name leads to a free one.
NoteMediaAnswer import_note_media(const fs::path& workspace, const std::vector<std::string>& paths) {
  NoteMediaAnswer out;
  std::error_code ec;
  fs::path root = fs::canonical(workspace, ec);
  if (ec) {
    out.error = "noWorkspace";
    return out;
  }
  std::optional<fs::path> folder;
  std::unique_ptr<Fd> dir;
  auto& r = out.result;
  for (const auto& p : paths) {
    std::string name = last_name(p).value_or("");
    struct stat own {};
    bool plain = ::lstat(p.c_str(), &own) == 0 && S_ISREG(own.st_mode);
    // 0 marks a file that is neither image, sound nor video. Such files leave the loop below, so
    // stream never gets this 0, which it would read as no limit.
    uint64_t limit = 0;
    if (is_image_extension(name)) {
      limit = kNoteImageLimit;
    } else if (is_movie_extension(name)) {
      limit = kNoteMovieLimit;
    }
    if (!plain || limit == 0) {
      r.skipped.push_back(name);
      continue;
    }
    fs::path canon = fs::canonical(p, ec);
    if (!ec) {
      // With the root /w, "/w/pics/a.png" gives "pics/a.png" and "/x/a.png" gives "../x/a.png". A
      // file already inside the workspace is referred to where it lies, without a copy and
      // whatever its size.
      auto rel = canon.lexically_relative(root);
      if (!rel.empty() && *rel.begin() != "..") {
        r.copied.push_back(utf8_lossy(rel.generic_string()));
        continue;
      }
    }
    if (static_cast<uint64_t>(own.st_size) > limit) {
      r.too_large.push_back(name);
      continue;
    }
    // Made for the first file that needs a copy, so a batch of files already in the workspace
    // creates no folder. A failure here ends the whole call with empty lists.
    if (!folder) {
      PathAnswer made = ensure_attachments_folder(root);
      if (!made.ok()) return {made.error, {}};
      folder = made.path;
      dir = std::make_unique<Fd>(::open(folder->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (dir->get() < 0) return {"notFound", {}};
    }
    bool ok = false;
    Fd src(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (src.get() >= 0) {
      std::string chosen;
      Fd dst(create_free(*folder, dir->get(), name, chosen));
      if (dst.get() >= 0) {
        // The limit applies again while copying, because the file may have grown since its size
        // was read. If stream fails, close isn't reached and the destructor closes the file before
        // the scope ends.
        ok = stream(src.get(), dst.get(), limit, nullptr) && ::close(dst.release()) == 0;
        if (ok) {
          r.copied.push_back(std::string(kAttachments) + "/" + chosen);
        } else {
          ::unlinkat(dir->get(), chosen.c_str(), 0);
        }
      }
    }
    if (!ok) {
      struct stat st {};
      // The size is read again to tell the two failures apart: a file now over the limit is too
      // large, anything else has failed.
      bool big = ::stat(p.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) > limit;
      (big ? r.too_large : r.failed).push_back(name);
    }
  }
  return out;
}

// Name, extension and size are checked before the Attachments folder is touched, so a refused
// image leaves no trace. On success the path is relative to the workspace, such as
// "Attachments/a.png".
PastedImage save_pasted_image(const fs::path& workspace, std::string_view encoded_name, const shell::Bytes& bytes) {
  std::string decoded = percent_decode(encoded_name);
  VaultAnswer checked = check_workspace_name(decoded);
  if (!checked.ok()) return {"invalid", {}};
  std::string name = checked.value.get<std::string>();
  if (!is_image_extension(name)) return {"invalid", {}};
  if (bytes.size() > kNoteImageLimit) return {"tooLarge", {}};
  PathAnswer folder = ensure_attachments_folder(workspace);
  if (!folder.ok()) return {folder.error, {}};
  Fd dir(::open(folder.path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir.get() < 0) return {"failed", {}};
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto free_name = unique_name(folder.path, name);
    if (!free_name) return {"failed", {}};
    if (create_file_at(dir.get(), *free_name, bytes.data(), bytes.size())) {
      return {std::nullopt, std::string(kAttachments) + "/" + *free_name};
    }
    // Only a name taken since the lookup is worth another try. errno must be read right after the
    // failed call, before anything else can change it.
    if (errno != EEXIST) return {"failed", {}};
  }
  return {"failed", {}};
}

ImportAnswer import_dropped_paths(const fs::path& workspace, std::string_view dir,
                                  const std::vector<std::string>& paths) {
  // Refuses the reserved folder by its written path before anything is resolved.
  if (is_conversations_path(dir)) return {"conversations", {}};
  Resolved r = resolve_under_root(workspace, dir);
  if (!r.ok()) return {r.error, {}};
  // The named folder may reach the reserved one through a link or another case.
  if (reaches_conversations(r)) return {"conversations", {}};
  std::error_code ec;
  if (!fs::is_directory(r.target, ec)) return {"notFound", {}};
  std::vector<fs::path> sources(paths.begin(), paths.end());
  ImportLists lists = collect_import_files(r.target, sources, false);
  return {std::nullopt, {std::move(lists.copied), std::move(lists.skipped)}};
}

namespace {

VaultState& vault(Invocation& inv) { return inv.state<VaultState>("state"); }
Pending& pending(Invocation& inv) { return inv.state<Pending>("pending"); }
Drops& drops(Invocation& inv) { return inv.state<Drops>("drops"); }

std::vector<std::string> text_list(const Json& value) {
  std::vector<std::string> out;
  for (const auto& v : value) out.push_back(v.get<std::string>());
  return out;
}

// A header's value when it holds only tabs and visible ASCII.
std::optional<std::string> plain_header(const Invocation& inv, const char* name) {
  if (!inv.headers) return std::nullopt;
  auto it = inv.headers->find(name);
  if (it == inv.headers->end()) return std::nullopt;
  for (char c : it->second) {
    // Where char is signed, bytes above 0x7F are negative and fail the first test; otherwise they
    // fail the second. Names with other characters therefore have to come percent-encoded.
    if (c != '\t' && (c < 32 || c > 126)) return std::nullopt;
  }
  return it->second;
}

const shell::Bytes* raw_body(const Invocation& inv) {
  if (!inv.body) return nullptr;
  return std::get_if<shell::Bytes>(inv.body);
}

shell::CommandReply staged(Invocation& inv, const std::vector<std::string>& paths) {
  auto folder = resolve_in_workspace(vault(inv));
  if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
  return shell::CommandReply::ok(stage_attachments(folder.path, paths, pending(inv)).to_json());
}

shell::CommandReply media_reply(const NoteMediaAnswer& a) {
  if (a.error) return shell::CommandReply::fail(*a.error);
  return shell::CommandReply::ok(a.result.to_json());
}

std::optional<std::vector<std::string>> choose_files(Invocation& inv, const std::vector<FileFilter>& filters) {
  // The override, when set, stands in for the dialog and works without an app. None means that
  // nothing was chosen or no dialog could be shown.
  if (pick_files_override) return pick_files_override(filters);
  if (!inv.app) return std::nullopt;
  return pick_files_native(*inv.app, inv.window, filters);
}

// Empties the batch while taking it, so the same paths can't be copied by two calls.
std::vector<std::string> take_pending(Pending& p) {
  std::lock_guard lock(p.mutex);
  std::vector<std::string> out;
  out.swap(p.paths);
  return out;
}

shell::CommandReply copy_body(Invocation& inv, OnConflict policy) {
  // Taken before the policy matters, so "cancel" clears the batch too.
  std::vector<std::string> paths = take_pending(pending(inv));
  auto folder = resolve_in_workspace(vault(inv));
  if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
  shell::App* app = inv.app;
  CopyAnswer copied = copy_pending_attachments(folder.path, paths, policy, [app](const AttachProgress& p) {
    if (app) app->emit("attach-progress", Json{{"name", p.name}, {"done", p.done}, {"total", p.total}});
  });
  // Comes after the copy, because pasted sources lie in this folder, and before the error check,
  // so it is removed after a failed copy as well.
  drop_paste_folder(pending(inv));
  if (copied.error) return shell::CommandReply::fail(*copied.error);
  // Copied names become paths relative to the workspace. Skipped ones stay bare names.
  for (auto& name : copied.result.copied) name = std::string(kAttachments) + "/" + name;
  return shell::CommandReply::ok(copied.result.to_json());
}

}  // namespace

void bind_attachment_commands(CommandTable& table) {
  table.bind("check_attachments", [](Invocation& inv) {
    // Pasted files were added to Pending without a look at size or conflicts. Staging them again
    // does those checks and puts back the ones that pass.
    std::vector<std::string> paths = take_pending(pending(inv));
    return staged(inv, paths);
  });
  table.bind("attach_dropped", [](Invocation& inv) {
    std::vector<std::string> kept = take_dropped(drops(inv), text_list(inv.arg("paths")));
    if (kept.empty()) return shell::CommandReply::fail("nothingDropped");
    return staged(inv, kept);
  });
  table.bind("stage_pasted", [](Invocation& inv) {
    const shell::Bytes* body = raw_body(inv);
    if (!body) return shell::CommandReply::fail("invalid");
    auto index_text = plain_header(inv, "x-index");
    // The largest 64-bit number has 20 digits, so longer text can't fit.
    if (!index_text || index_text->empty() || index_text->size() > 20) return shell::CommandReply::fail("invalid");
    uint64_t index = 0;
    for (char c : *index_text) {
      if (c < '0' || c > '9') return shell::CommandReply::fail("invalid");
      uint64_t digit = static_cast<uint64_t>(c - '0');
      // Tests for overflow before multiplying. At 1844674407370955161 a next digit of 5 just fits,
      // while 6 lowers the bound to 1844674407370955160 and is refused.
      if (index > (UINT64_MAX - digit) / 10) return shell::CommandReply::fail("invalid");
      index = index * 10 + digit;
    }
    auto error = stage_pasted_file(pending(inv), index, plain_header(inv, "x-name").value_or(""), *body);
    if (error) return shell::CommandReply::fail(*error);
    return shell::CommandReply::ok();
  });
  table.bind("attach_pending", [](Invocation& inv) {
    auto policy = parse_on_conflict(inv.arg("onConflict"));
    if (!policy) {
      const Json& v = inv.arg("onConflict");
      std::string why = v.is_string() ? "unknown variant `" + v.get<std::string>() + "`, expected one of `replace`, "
                                            "`keepBoth`, `useExisting`, `cancel`"
                                      : invalid_type(v, "string or map");
      return shell::CommandReply::fail("invalid args `onConflict` for command `attach_pending`: " + why);
    }
    // A long copy gets a thread of its own, so the pool stays free for media and
    // other commands; the answer goes out from there.
    shell::Reply reply = inv.answer_later();
    // The thread outlives this call, so it works on its own copy of the invocation.
    auto owned = std::make_shared<Invocation>(inv);
    owned->body = nullptr;  // the call's body and headers end with this task
    owned->headers = nullptr;
    std::thread([owned, reply, p = *policy] {
      try {
        reply->send(copy_body(*owned, p));
      } catch (const std::exception& e) {
        // An exception leaving a thread would end the program, and the caller would wait for an
        // answer in vain.
        reply->send(shell::CommandReply::fail(std::string(e.what())));
      }
    }).detach();
    return shell::CommandReply::ok();
  });
  table.bind("import_dropped", [](Invocation& inv) {
    std::vector<std::string> kept = take_dropped(drops(inv), text_list(inv.arg("paths")));
    if (kept.empty()) return shell::CommandReply::fail("nothingDropped");
    auto folder = resolve_in_workspace(vault(inv));
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    ImportAnswer a = import_dropped_paths(folder.path, inv.arg("dir").get<std::string>(), kept);
    if (a.error) return shell::CommandReply::fail(*a.error);
    return shell::CommandReply::ok(a.result.to_json());
  });
  table.bind("save_pasted_image", [](Invocation& inv) {
    const shell::Bytes* body = raw_body(inv);
    if (!body) return shell::CommandReply::fail("invalid");
    std::string name = plain_header(inv, "x-name").value_or("");
    auto folder = resolve_in_workspace(vault(inv));
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    PastedImage saved = save_pasted_image(folder.path, name, *body);
    if (saved.error) return shell::CommandReply::fail(*saved.error);
    return shell::CommandReply::ok(saved.path);
  });
  table.bind("drop_note_images", [](Invocation& inv) {
    std::vector<std::string> kept = take_dropped(drops(inv), text_list(inv.arg("paths")));
    if (kept.empty()) return shell::CommandReply::fail("nothingDropped");
    auto folder = resolve_in_workspace(vault(inv));
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    // Already on a pool task of its own; the copy runs right here.
    return media_reply(import_note_media(folder.path, kept));
  });
  table.bind("pick_attachments", [](Invocation& inv) {
    auto folder = resolve_in_workspace(vault(inv));
    // The workspace is checked before the dialog opens, so nobody picks files that have nowhere to
    // go.
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    auto chosen = choose_files(inv, {});
    // A closed dialog isn't an error: the answer is empty and the batch staged before stays as it
    // was.
    if (!chosen) return shell::CommandReply::ok();
    return shell::CommandReply::ok(stage_attachments(folder.path, *chosen, pending(inv)).to_json());
  });
  table.bind("pick_note_files", [](Invocation& inv) {
    auto folder = resolve_in_workspace(vault(inv));
    if (!folder.ok()) return shell::CommandReply::fail(*folder.error);
    std::string kind = inv.arg("kind").get<std::string>();
    FileFilter filter;
    if (kind == "video") {
      filter = {"Video", {"mp4", "m4v", "webm", "mov"}};
    } else if (kind == "audio") {
      filter = {"Audio", {"mp3", "m4a", "aac", "wav", "ogg", "oga", "opus", "flac"}};
    } else {
      return shell::CommandReply::fail("invalid");
    }
    auto chosen = choose_files(inv, {filter});
    if (!chosen) return shell::CommandReply::ok();
    return media_reply(import_note_media(folder.path, *chosen));
  });
  table.bind("attach_clipboard", [](Invocation& inv) {
    // Synchronous: runs on the main thread, where GTK's clipboard lives.
    std::vector<std::string> paths = inv.app ? clipboard_file_paths() : std::vector<std::string>{};
    // A clipboard without files gives an empty answer and leaves the staged batch alone.
    if (paths.empty()) return shell::CommandReply::ok();
    return staged(inv, paths);
  });
}

}  // namespace zemro
