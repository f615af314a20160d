#pragma once
// The one way the program rewrites a file in place: the new bytes go to a
// temporary file in the same folder, reach the disk, and are renamed over the
// old file. A crash or a lost power supply at any moment leaves either the old
// file or the new one whole, never an empty or half-written one.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace zemro {

// Replaces the file at `path` (or creates it) with `size` bytes of `data`. A file
// that exists keeps its permission bits and, where allowed, its owner; a
// symbolic link at `path` keeps pointing where it did, and its target is
// replaced. A file the program's user may not write is refused (EACCES), as an
// in-place write would be, though the folder would allow the rename. Answers 0,
// or the errno of the step that failed; on failure the old file is untouched and
// no temporary file is left behind. The folder must exist.
int replace_file(const std::filesystem::path& path, const void* data, size_t size);

// The same for the entry `name` of a folder held open, so that the folder cannot
// be swapped for another between a check and the write. A link at `name` is
// replaced itself, not followed; callers check the entry first.
int replace_file_at(int folder, const std::string& name, const void* data, size_t size);

inline int replace_file(const std::filesystem::path& path, std::string_view text) {
  return replace_file(path, text.data(), text.size());
}

// 0 when the program's user may write the existing entry `name` of `folder`
// (AT_FDCWD with a path), asked with its effective ids as a write is; else the
// system's reason (EACCES for a file made read-only). A rename asks only the
// folder, so every replacing rename asks this first.
int write_refusal(int folder, const std::string& name);

// Whether `name` has the form of this write's temporary files: ".", the
// target's name, the program's tag ".zemro-", twelve lower-case hexadecimal
// digits, ".tmp". Without the tag a name is some other program's or the user's.
bool is_replace_temporary(std::string_view name);

// Removes the temporary files that writes killed part-way left in `folder` and
// the folders below it, and answers how many went: only this user's regular
// files of that form last changed more than `age` ago (a write in progress is
// younger), and not the writes into a restore run's temp files, which the
// front end's recovery of the run removes. Links are not followed, hidden
// folders not entered, and at most `max_folders` folders are read.
size_t sweep_stale_temporaries(const std::filesystem::path& folder, std::chrono::seconds age,
                               size_t max_folders = 20'000);

}  // namespace zemro
