#pragma once
// The file-system facility's scope: folders granted at run time, each with
// everything below it.
#include <filesystem>
#include <mutex>
#include <vector>

namespace shell {

class FsScope {
 public:
  // Thread-safe, as is every member.
  void allow(const std::filesystem::path& root);
  // Whether the path lies in a granted folder. The path must be absolute; ".." and
  // symbolic links are resolved before the comparison, so neither can step out of a
  // root. With follow_last false the last component is taken as it is (for
  // operations on a link itself: remove, rename, lstat). A path holding a NUL is
  // never allowed.
  bool allows(const std::filesystem::path& path, bool follow_last = true) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> roots_;
};

}  // namespace shell
