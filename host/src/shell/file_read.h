#pragma once
// The one way the program reads a whole file into memory.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zemro {

// How a read ended: `error` is 0 or the errno of the step that failed, and
// `opened` says whether that step came after the file was opened.
struct FileRead {
  int error = 0;
  bool opened = false;
  explicit operator bool() const { return error == 0; }
};

// Reads every byte of the file at `path` into `out` (replacing what it held),
// following links; files that report no size (/proc) are read to their end too.
// A folder fails with EISDIR. On failure `out` holds what was read before it.
FileRead read_whole_file(const std::filesystem::path& path, std::string& out);
FileRead read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out);

}  // namespace zemro
