// The stdio bridge: this executable started by an agent as its tool server. It
// copies lines between its standard input and output and the running program's
// endpoint; without a reachable program it answers every request itself with a
// "not running" error. It never writes to standard error.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>
#include <thread>

#include "desktop/mcp.h"
#include "shell/file_read.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

// One line of standard input without its line feed (and a carriage return before
// it); false at the end, on a read error or for bytes that are not UTF-8.
bool read_stdin_line(std::string& line) {
  // A last line without a line feed still counts; the caller stops after it.
  if (!std::getline(std::cin, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return is_nul_free_utf8(line);
}

int not_running() {
  std::string line;
  while (read_stdin_line(line)) {
    if (auto reply = mcp_error_reply(line, kMcpNotRunning)) {
      std::fwrite(reply->data(), 1, reply->size(), stdout);
      std::fputc('\n', stdout);
      std::fflush(stdout);
    }
    if (std::cin.eof()) break;
  }
  return 0;
}

// Socket to standard output, line by line; ends the whole process when either ends.
[[noreturn]] void copy_to_stdout(int fd) {
  char buf[8192];
  std::string line;
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bool failed = false;
    for (ssize_t i = 0; i < n && !failed; ++i) {
      if (buf[i] != '\n') {
        line.push_back(buf[i]);
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!is_nul_free_utf8(line)) {
        failed = true;
        break;
      }
      line.push_back('\n');
      failed = std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0;
      line.clear();
    }
    if (failed) break;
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
  std::ios::sync_with_stdio(false);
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

  std::string line;
  while (read_stdin_line(line)) {
    line.push_back('\n');
    if (!send_whole(fd, line)) break;
    if (std::cin.eof()) break;
  }
  ::close(fd);
  return 0;
}

}  // namespace zemro
