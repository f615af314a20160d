#pragma once
// The one way the program rewrites a file in place: the new bytes go to a
// temporary file in the same folder, reach the disk, and are renamed over the
// old file. A crash or a lost power supply at any moment leaves either the old
// file or the new one whole, never an empty or half-written one.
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

}  // namespace zemro
