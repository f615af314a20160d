// The stdio bridge: this executable started by an agent as its tool server. It
// copies lines between its standard input and output and the running program's
// endpoint; without a reachable program it answers every request itself with a
// "not running" error, and one the endpoint would refuse unread with that refusal. A line over kMcpLineLimit, either way, is read no further:
// the bridge answers it with an error where its id can be read, and ends; so it
// does for a line of standard input that is not UTF-8. It never writes to
// standard error.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "desktop/mcp.h"
#include "shell/file_read.h"
#include "shell/line_reader.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

// Standard output is written by the reader thread and, for a last answer of its
// own, by the main thread: whole lines, one at a time.
std::mutex g_stdout;

bool write_line_locked(const std::string& line) {
  return std::fwrite(line.data(), 1, line.size(), stdout) == line.size() && std::fputc('\n', stdout) != EOF &&
         std::fflush(stdout) == 0;
}

// Writes a last answer, if any, and ends the process.
[[noreturn]] void answer_and_end(const std::optional<std::string>& reply) {
  std::lock_guard lock(g_stdout);
  if (reply) write_line_locked(*reply);
  std::_Exit(0);
}

// One line of standard input without its line feed (and a carriage return before
// it); false at the end or on a read error. A line past the limit, or one that
// is not UTF-8, is answered and ends the process.
bool read_stdin_line(LineReader& in, std::string& line, bool& last) {
  auto read = in.next(line, kMcpLineLimit);
  if (read == LineReader::Read::TooLong) answer_and_end(mcp_error_reply_to_head(line, kMcpRequestTooLong));
  if (read == LineReader::Read::End) return false;
  last = read == LineReader::Read::Last;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  if (!is_nul_free_utf8(line)) answer_and_end(mcp_not_utf8_reply(line));
  return true;
}

int not_running() {
  LineReader in(STDIN_FILENO);
  std::string line;
  bool last = false;
  while (!last && read_stdin_line(in, line, last)) {
    strip_byte_order_marks(line);
    McpMessage message = read_mcp_message(line);
    // A request the endpoint would refuse unread (nested too deep, or no JSON
    // after its id) gets that refusal, with its id where one was read.
    bool refused = !message.json && message.kind == McpMessage::Kind::Object && message.id;
    if (auto reply = refused ? mcp_refusal(message) : mcp_error_reply(message, kMcpNotRunning)) {
      std::lock_guard lock(g_stdout);
      write_line_locked(*reply);
    }
  }
  return 0;
}

// Socket to standard output, line by line; ends the whole process when either ends.
[[noreturn]] void copy_to_stdout(int fd) {
  LineReader reader(fd);
  std::string line;
  for (;;) {
    auto read = reader.next(line, kMcpLineLimit);
    if (read == LineReader::Read::TooLong) answer_and_end(mcp_error_reply_to_head(line, kMcpAnswerTooLong));
    // A last line without its line feed was cut off by the end: it goes nowhere.
    if (read != LineReader::Read::Line) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!is_nul_free_utf8(line)) break;
    std::lock_guard lock(g_stdout);
    if (!write_line_locked(line)) break;
  }
  ::close(fd);
  std::_Exit(0);
}

std::optional<Endpoint> read_endpoint(const std::string& path) {
  std::string text;
  if (!read_whole_file(path, text)) return std::nullopt;
  return parse_endpoint(text);
}

int connect_loopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

}  // namespace

int mcp_bridge_client(const std::optional<std::string>& endpoint_file, const std::optional<std::string>& panel) {
  if (!endpoint_file) return not_running();
  auto endpoint = read_endpoint(*endpoint_file);
  if (!endpoint) return not_running();
  int fd = connect_loopback(endpoint->port);
  if (fd < 0) return not_running();

  std::string first = endpoint->token;
  if (panel) first += panel->empty() ? std::string(" panel") : " panel " + *panel;
  first.push_back('\n');
  if (!send_whole(fd, first)) {
    ::close(fd);
    return not_running();
  }
  int reading = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reading < 0) {
    ::close(fd);
    return 1;
  }
  try {
    std::thread([reading] { copy_to_stdout(reading); }).detach();
  } catch (const std::exception&) {
    ::close(reading);
    ::close(fd);
    return 1;
  }

  LineReader in(STDIN_FILENO);
  std::string line;
  bool last = false;
  while (!last && read_stdin_line(in, line, last)) {
    line.push_back('\n');
    if (!send_whole(fd, line)) break;
  }
  ::close(fd);
  return 0;
}

}  // namespace zemro
