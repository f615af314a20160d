#include "shell/fs_scope.h"

namespace shell {

namespace {

namespace fs = std::filesystem;

// Component-wise prefix test, so "/a/bc" is not inside "/a/b".
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin();
  auto p = path.begin();
  for (; r != root.end() && p != path.end() && *r == *p; ++r, ++p) {
  }
  return r == root.end() || (std::next(r) == root.end() && r->empty());
}

// The real path of an absolute path, following every symbolic link on the way (the
// last one only with follow_last), dangling ones included: a write through a
// dangling link would create its target. Parts that do not exist are taken as they
// are, and ".." then steps back over them.
bool resolve(const fs::path& path, bool follow_last, int& hops, fs::path& out) {
  std::vector<fs::path> parts;
  for (const auto& part : path.relative_path()) {
    if (!part.empty() && part != ".") parts.push_back(part);
  }
  fs::path at = path.root_path();
  for (size_t i = 0; i < parts.size(); ++i) {
    if (parts[i] == "..") {
      at = at.has_relative_path() ? at.parent_path() : at;
      continue;
    }
    fs::path next = at / parts[i];
    std::error_code ec;
    bool link = (i + 1 < parts.size() || follow_last) && fs::is_symlink(fs::symlink_status(next, ec));
    if (!link) {
      at = next;
      continue;
    }
    if (++hops > 40) return false;  // a loop of links
    fs::path target = fs::read_symlink(next, ec);
    if (ec) return false;
    if (!resolve(target.is_absolute() ? target : at / target, true, hops, at)) return false;
  }
  out = at;
  return true;
}

bool resolved(const fs::path& path, bool follow_last, fs::path& out) {
  int hops = 0;
  // The system would stop at a NUL and reach another file than the one checked.
  if (path.native().find('\0') != std::string::npos) return false;
  return path.is_absolute() && resolve(path, follow_last, hops, out);
}

}  // namespace

void FsScope::allow(const std::filesystem::path& root) {
  fs::path real;
  if (!resolved(root, true, real)) return;
  std::lock_guard lock(mutex_);
  roots_.push_back(real);
}

bool FsScope::allows(const std::filesystem::path& path, bool follow_last) const {
  fs::path real;
  if (!resolved(path, follow_last, real)) return false;
  std::lock_guard lock(mutex_);
  for (const auto& root : roots_) {
    if (inside(real, root)) return true;
  }
  return false;
}

}  // namespace shell
