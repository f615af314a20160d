/*
 * Reads a file in 64 KiB chunks until read() reports the end, through one template that serves
 * both the text and the byte overload.
 */
#include "shell/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zemro {

namespace {

template <typename Buffer>
FileRead read_into(const std::filesystem::path& path, Buffer& out) {
  out.clear();
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno, false};
  struct stat st {};
  // Opening a folder read-only succeeds, so it is caught here.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return {EISDIR, true};
  }
  char buffer[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      ::close(fd);
      return {err, true};
    }
    if (n == 0) break;
    // Only the n bytes just read are appended, as a read may be short.
    out.insert(out.end(), buffer, buffer + n);
  }
  ::close(fd);
  return {0, true};
}

}  // namespace

FileRead read_whole_file(const std::filesystem::path& path, std::string& out) { return read_into(path, out); }

FileRead read_whole_file(const std::filesystem::path& path, std::vector<uint8_t>& out) {
  return read_into(path, out);
}

}  // namespace zemro
