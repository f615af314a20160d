#pragma once
// Lines from a descriptor (a pipe or a socket) read through one buffer, never
// holding more of a line than the caller's limit: the one way the program reads
// line protocols from outside.
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zemro {

class LineReader {
 public:
  enum class Read {
    Line,     // a line, its line feed removed
    Last,     // the input's last line, which had no line feed (not after a read error)
    TooLong,  // `limit` bytes came without a line feed; the rest of the line is unread
    End,      // the end of the input, or a read error
  };

  explicit LineReader(int fd) : fd_(fd) {}
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Reads the next line into `line` (replacing what it held). After TooLong,
  // `line` holds the first `limit` bytes; `skip_line` passes over the rest.
  // Bytes that came with a line stay for the next call. Interrupted reads are
  // resumed; a read time-out of the descriptor counts as an error.
  Read next(std::string& line, size_t limit);

  // After TooLong, reads on the same line, appending to `line`, up to a larger
  // `limit`; answers as `next` does.
  Read go_on(std::string& line, size_t limit);

  // Reads on past the rest of the current line; false when the input ended first.
  // `seen`, when given, is shown each piece of it as it passes.
  bool skip_line(const std::function<void(std::string_view)>& seen = nullptr);

  // Until cleared, a read that would wait past `until` ends as a read error
  // (End), after which `timed_out` is true.
  void set_deadline(std::optional<std::chrono::steady_clock::time_point> until) {
    deadline_ = until;
    timed_out_ = false;
  }
  bool timed_out() const { return timed_out_; }

 private:
  bool fill();

  int fd_;
  char buf_[8192];
  size_t pos_ = 0;
  size_t len_ = 0;
  bool ended_cleanly_ = false;  // the last fill met the end of the input, not an error
  std::optional<std::chrono::steady_clock::time_point> deadline_;
  bool timed_out_ = false;
};

}  // namespace zemro
