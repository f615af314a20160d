/*
 * Cuts a descriptor's bytes into lines through one fixed buffer. The unread bytes lie between pos_
 * and len_, and fill is called only once they are used up, so it may overwrite the whole buffer.
 * next starts a line, go_on lengthens it and skip_line drops what is left of it; all three move
 * pos_ on, so each carries on where the last one stopped.
 */
#include "shell/line_reader.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zemro {

bool LineReader::fill() {
  for (;;) {
    if (deadline_) {
      // Rounded up, so that a last fraction of a millisecond still waits 1 ms instead of counting
      // as run out.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
      pollfd p{fd_, POLLIN, 0};
      int ready = left > 0 ? ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1 << 30))) : 0;
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {
        timed_out_ = true;
        ended_cleanly_ = false;
        return false;
      }
    }
    ssize_t n = ::read(fd_, buf_, sizeof buf_);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended_cleanly_ = n == 0;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<size_t>(n);
    return true;
  }
}

LineReader::Read LineReader::next(std::string& line, size_t limit) {
  line.clear();
  return go_on(line, limit);
}

LineReader::Read LineReader::go_on(std::string& line, size_t limit) {
  for (;;) {
    // After a read error a partial line is reported as End, not Last, though its bytes stay in
    // `line`.
    if (pos_ == len_ && !fill()) return line.empty() || !ended_cleanly_ ? Read::End : Read::Last;
    const char* start = buf_ + pos_;
    size_t avail = len_ - pos_;
    const void* feed = std::memchr(start, '\n', avail);
    size_t take = feed ? static_cast<size_t>(static_cast<const char*>(feed) - start) : avail;
    bool too_long = line.size() + take > limit;
    // `line` must not hold more than `limit` on entry, or this subtraction would wrap. With a
    // limit of 5, "abcdefg" gives "abcde" and pos_ stays at "f" for go_on or skip_line.
    if (too_long) take = limit - line.size();
    if (line.size() + take > line.capacity()) {
      // Grows as a string would, but never past the limit: no line costs more.
      line.reserve(std::min(limit, std::max(line.size() + take, 2 * line.capacity())));
    }
    line.append(start, take);
    pos_ += take;
    if (too_long) return Read::TooLong;
    if (feed) {
      ++pos_;
      return Read::Line;
    }
  }
}

bool LineReader::skip_line(const std::function<void(std::string_view)>& seen) {
  for (;;) {
    if (pos_ == len_ && !fill()) return false;
    const void* feed = std::memchr(buf_ + pos_, '\n', len_ - pos_);
    size_t end = feed ? static_cast<size_t>(static_cast<const char*>(feed) - buf_) : len_;
    // The piece is a view into buf_, which the next fill overwrites, so `seen` must copy what it
    // wants to keep.
    if (seen) seen(std::string_view(buf_ + pos_, end - pos_));
    if (feed) {
      pos_ = end + 1;
      return true;
    }
    pos_ = len_;
  }
}

}  // namespace zemro
