// The stdio bridge run in a child process of the test, its standard input and
// output pipes of ours, against a stand-in endpoint on loopback.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <thread>

#include "desktop/mcp.h"
#include "loopback.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef";

struct Bridge {
  pid_t pid = -1;
  int in = -1;   // its standard input
  int out = -1;  // its standard output

  static Bridge start(const std::optional<std::string>& endpoint_file) {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::fflush(nullptr);  // nothing of ours may reach the bridge's output
    pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], STDIN_FILENO);
      ::dup2(out[1], STDOUT_FILENO);
      ::syscall(SYS_close_range, 3u, ~0u, 0u);  // the other ends above all, or its input never ends
      std::_Exit(mcp_bridge_client(endpoint_file, std::nullopt));
    }
    ::close(in[0]);
    ::close(out[1]);
    return {pid, in[1], out[0]};
  }

  int exit_code() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid, &status, 0), pid);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

// Writes `bytes` until all are taken or the reader is gone; answers how many were
// taken. Works for pipes and sockets alike.
size_t send_until_refused(int fd, const std::string& bytes) {
  sigset_t pipe_only;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);  // EPIPE instead, on this thread only
  size_t taken = 0;
  while (taken < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + taken, bytes.size() - taken);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += size_t(n);
  }
  return taken;
}

std::string read_to_end(int fd) {
  std::string all;
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) all.append(buf, size_t(n));
  return all;
}

// A stand-in for the program's endpoint: one connection, its first line read.
struct Endpoint {
  fs::path file;
  int listener = -1;
  int conn = -1;

  Endpoint() {
    char tmpl[] = "/tmp/zemro-bridge-XXXXXX";
    fs::path dir = ::mkdtemp(tmpl);
    file = dir / "mcp-endpoint.json";
    uint16_t port = 0;
    listener = testing_net::loopback_listener(port, 1);
    EXPECT_GE(listener, 0);
    std::ofstream(file) << endpoint_json({port, kToken});
  }
  ~Endpoint() {
    for (int fd : {conn, listener}) {
      if (fd >= 0) ::close(fd);
    }
    fs::remove_all(file.parent_path());
  }

  // Accepts the bridge and answers its first line.
  std::string accept_bridge() {
    conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::string line;
    char c;
    while (::read(conn, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
};

// The bytes a reader may have taken beyond the limit before it stopped: its own
// buffer and what the kernel holds in between.
size_t pipe_room(int fd) { return size_t(::fcntl(fd, F_GETPIPE_SZ)); }
size_t socket_room(int fd) {
  int sndbuf = 0;
  socklen_t len = sizeof sndbuf;
  ::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sndbuf, &len);
  std::ifstream rmem("/proc/sys/net/ipv4/tcp_rmem");
  size_t low = 0, standard = 0, most = 0;
  rmem >> low >> standard >> most;
  return size_t(sndbuf) + most;
}

std::string reply_to(const std::string& id_json, const char* message) {
  return R"({"error":{"code":-32000,"message":")" + std::string(message) + R"("},"id":)" + id_json +
         R"(,"jsonrpc":"2.0"})";
}

constexpr size_t kReaderBuffer = 8192;

// On failure the bridge may still run: its output never ends otherwise.
struct Ender {
  Bridge& bridge;
  ~Ender() {
    if (bridge.pid > 0 && ::kill(bridge.pid, SIGKILL) == 0) ::waitpid(bridge.pid, nullptr, 0);
  }
};

TEST(McpBridge, ALineOverTheLimitEitherWayIsAnsweredAndEndsTheBridge) {
  const std::string tail(kMcpLineLimit + (4 << 20), 'x');  // no line feed at all
  const std::string request = R"({"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"text":")" + tail;
  const std::string answer = R"({"jsonrpc":"2.0","id":"abc","result":{"text":")" + tail;
  struct Case {
    const char* name;
    bool connected;
    bool from_endpoint;  // the answer direction; else a request on standard input
  };
  for (const Case& c : {Case{"a request, no program running", false, false},
                        Case{"a request, connected", true, false}, Case{"an answer from the endpoint", true, true}}) {
    SCOPED_TRACE(c.name);
    Endpoint endpoint;
    Bridge bridge = Bridge::start(c.connected ? std::optional(endpoint.file.string()) : std::nullopt);
    if (c.connected) {
      ASSERT_EQ(endpoint.accept_bridge(), kToken);
    }
    auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
    std::future<std::string> received;
    if (c.connected && !c.from_endpoint) {
      received = std::async(std::launch::async, [&] { return read_to_end(endpoint.conn); });
    }
    // Once all is sent, the sending side ends, so a bridge that took it all still ends.
    size_t taken = 0, room = 0;
    if (c.from_endpoint) {
      taken = send_until_refused(endpoint.conn, answer);
      room = socket_room(endpoint.conn);
      ::shutdown(endpoint.conn, SHUT_WR);
    } else {
      room = pipe_room(bridge.in);
      taken = send_until_refused(bridge.in, request);
      ::close(bridge.in);
    }
    // It stopped reading at the limit.
    EXPECT_LE(taken, kMcpLineLimit + kReaderBuffer + room);
    EXPECT_EQ(output.get(), c.from_endpoint ? reply_to(R"("abc")", kMcpAnswerTooLong) + "\n"
                                            : reply_to("7", kMcpRequestTooLong) + "\n");
    EXPECT_EQ(bridge.exit_code(), 0);
    // Nothing of the request went on to the program.
    if (received.valid()) {
      EXPECT_EQ(received.get(), "");
    }
    if (c.from_endpoint) ::close(bridge.in);
    ::close(bridge.out);
  }
}

TEST(McpBridge, ALineAtTheLimitPassesWholeEitherWay) {
  for (bool from_endpoint : {false, true}) {
    SCOPED_TRACE(from_endpoint ? "an answer" : "a request");
    const std::string head = R"({"id":1,"text":")";
    const std::string line = head + std::string(kMcpLineLimit - head.size() - 2, 'y') + "\"}";
    ASSERT_EQ(line.size(), kMcpLineLimit);
    Endpoint endpoint;
    Bridge bridge = Bridge::start(endpoint.file.string());
    ASSERT_EQ(endpoint.accept_bridge(), kToken);
    auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
    if (from_endpoint) {
      EXPECT_EQ(send_until_refused(endpoint.conn, line + "\n"), line.size() + 1);
      // The program goes: nothing listens any more, and the bridge ends.
      ::close(endpoint.listener);
      endpoint.listener = -1;
      ::shutdown(endpoint.conn, SHUT_WR);
      EXPECT_EQ(output.get(), line + "\n");
    } else {
      auto received = std::async(std::launch::async, [&] { return read_to_end(endpoint.conn); });
      EXPECT_EQ(send_until_refused(bridge.in, line + "\n"), line.size() + 1);
      ::close(bridge.in);  // its input ends: the bridge ends
      EXPECT_EQ(received.get(), line + "\n");
      EXPECT_EQ(output.get(), "");
    }
    EXPECT_EQ(bridge.exit_code(), 0);
    if (from_endpoint) ::close(bridge.in);
    ::close(bridge.out);
  }
}

TEST(McpBridge, ALineOfStandardInputThatIsNotUtf8IsAnsweredAndEndsTheBridge) {
  const std::string ping = R"({"id":1,"method":"ping"})";
  const std::string bad = "{\"id\":\"b\",\"t\":\"\xc3\x28\"}";
  const std::string not_utf8 = R"({"error":{"code":-32700,"message":")" + std::string(kMcpNotUtf8) +
                               R"("},"id":"b","jsonrpc":"2.0"})";
  for (bool connected : {false, true}) {
    SCOPED_TRACE(connected ? "connected" : "no program running");
    Endpoint endpoint;
    Bridge bridge = Bridge::start(connected ? std::optional(endpoint.file.string()) : std::nullopt);
    std::future<std::string> received;
    if (connected) {
      ASSERT_EQ(endpoint.accept_bridge(), kToken);
      received = std::async(std::launch::async, [&] { return read_to_end(endpoint.conn); });
    }
    auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
    // A batch is answered too, without the program one error per id.
    const std::string batch = R"([{"id":2,"method":"ping"},{"method":"n"}])";
    send_until_refused(bridge.in, ping + "\n" + batch + "\n" + bad + "\n" + ping + "\n");
    std::string expected = connected ? "" : reply_to("1", kMcpNotRunning) + "\n[" + reply_to("2", kMcpNotRunning) + "]\n";
    EXPECT_EQ(output.get(), expected + not_utf8 + "\n");
    EXPECT_EQ(bridge.exit_code(), 0);
    // Only what came before it went on to the program.
    if (received.valid()) {
      EXPECT_EQ(received.get(), ping + "\n" + batch + "\n");
    }
    ::close(bridge.in);
    ::close(bridge.out);
  }
}

// Reads one line from the stand-in's side of the connection.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::read(fd, &c, 1) == 1 && c != '\n') line.push_back(c);
  return line;
}

// The endpoint closes the connection (to make room): the bridge connects again,
// repeats the handshake under its own id and drops that answer, sends again the
// request not answered and answers the tool call instead, and the agent sees
// only its own answers.
TEST(McpBridge, ItConnectsAgainWhenTheEndpointClosesAndRepeatsTheHandshake) {
  Endpoint endpoint;
  Bridge bridge = Bridge::start(endpoint.file.string());
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
  const std::string initialize =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18","clientInfo":{"name":"agent"}}})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string list = R"({"jsonrpc":"2.0","id":9007199254740993,"method":"tools/list"})";
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})";
  send_until_refused(bridge.in, initialize + "\n");
  EXPECT_EQ(read_line(endpoint.conn), initialize);
  const std::string welcome = R"({"jsonrpc":"2.0","id":0,"result":{"serverInfo":{}}})";
  send_until_refused(endpoint.conn, welcome + "\n");
  send_until_refused(bridge.in, initialized + "\n" + list + "\n" + call + "\n");
  for (const auto& line : {initialized, list, call}) EXPECT_EQ(read_line(endpoint.conn), line);
  // Closed before it answered either.
  ::close(endpoint.conn);
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  shell::Json again = shell::Json::parse(read_line(endpoint.conn));
  EXPECT_EQ(again["method"], "initialize");
  EXPECT_EQ(again["params"], shell::Json::parse(initialize)["params"]);
  ASSERT_TRUE(again["id"].is_string());
  EXPECT_EQ(read_line(endpoint.conn), initialized);
  EXPECT_EQ(read_line(endpoint.conn), list);
  send_until_refused(endpoint.conn, R"({"jsonrpc":"2.0","id":)" + again["id"].dump() + R"(,"result":{"serverInfo":{}}})" "\n");
  const std::string listed = R"({"jsonrpc":"2.0","id":9007199254740993,"result":{"tools":[]}})";
  send_until_refused(endpoint.conn, listed + "\n");
  // Closed once more, after it carried answers: connected again, nothing left to send but the handshake.
  ::close(endpoint.conn);
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  shell::Json third = shell::Json::parse(read_line(endpoint.conn));
  EXPECT_NE(third["id"], again["id"]);
  EXPECT_EQ(read_line(endpoint.conn), initialized);
  send_until_refused(bridge.in, R"({"jsonrpc":"2.0","id":4,"method":"ping"})" "\n");
  EXPECT_EQ(read_line(endpoint.conn), R"({"jsonrpc":"2.0","id":4,"method":"ping"})");
  send_until_refused(endpoint.conn, R"({"jsonrpc":"2.0","id":4,"result":{}})" "\n");
  // The program gone: nothing listens, and the bridge ends.
  ::close(endpoint.conn);
  endpoint.conn = -1;
  ::close(endpoint.listener);
  endpoint.listener = -1;
  EXPECT_EQ(bridge.exit_code(), 0);
  EXPECT_EQ(output.get(), welcome + "\n" + mcp_error_json(-32000, kMcpConnectionEnded, 2) + "\n" + listed + "\n" +
                              R"({"jsonrpc":"2.0","id":4,"result":{}})" "\n");
  ::close(bridge.in);
  ::close(bridge.out);
}

// The endpoint at its cap, every connection busy, answers a new connection's
// first request "busy" and closes it unread: the bridge keeps trying, less often
// each time, holds what its agent sends meanwhile, and sends it once taken; a
// tool call that went only on refused connections goes again, not answered as
// possibly done.
TEST(McpBridge, RefusedBusyItKeepsTryingAndSendsWhatWaited) {
  Endpoint endpoint;
  Bridge bridge = Bridge::start(endpoint.file.string());
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
  Ender ender{bridge};
  const std::string initialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string call = R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"x"}})";
  const std::string list = R"({"jsonrpc":"2.0","id":6,"method":"tools/list"})";
  send_until_refused(bridge.in, initialize + "\n");
  EXPECT_EQ(read_line(endpoint.conn), initialize);
  const std::string welcome = R"({"jsonrpc":"2.0","id":0,"result":{}})";
  send_until_refused(endpoint.conn, welcome + "\n");
  send_until_refused(bridge.in, initialized + "\n");
  EXPECT_EQ(read_line(endpoint.conn), initialized);
  ::close(endpoint.conn);  // idle longest, it gave way to a newcomer
  auto accepted = [&] {
    pollfd p{endpoint.listener, POLLIN, 0};
    return ::poll(&p, 1, 15000) == 1 && endpoint.accept_bridge() == kToken;
  };
  for (int refused = 0; refused < 5; ++refused) {
    ASSERT_TRUE(accepted()) << "it gave up after " << refused << " refusals";
    shell::Json again = shell::Json::parse(read_line(endpoint.conn));
    ASSERT_EQ(again["method"], "initialize");
    if (refused == 1) send_until_refused(bridge.in, call + "\n");
    send_until_refused(endpoint.conn, reply_to(again["id"].dump(), kMcpTooManyConnections) + "\n");
    ::shutdown(endpoint.conn, SHUT_WR);
    if (refused == 3) send_until_refused(bridge.in, list + "\n");
    ::close(endpoint.conn);
  }
  ASSERT_TRUE(accepted());
  shell::Json again = shell::Json::parse(read_line(endpoint.conn));
  ASSERT_EQ(again["method"], "initialize");
  send_until_refused(endpoint.conn, R"({"jsonrpc":"2.0","id":)" + again["id"].dump() + R"(,"result":{}})" "\n");
  EXPECT_EQ(read_line(endpoint.conn), initialized);
  EXPECT_EQ(read_line(endpoint.conn), call);
  EXPECT_EQ(read_line(endpoint.conn), list);
  const std::string done = R"({"jsonrpc":"2.0","id":5,"result":{"content":[]}})";
  const std::string listed = R"({"jsonrpc":"2.0","id":6,"result":{"tools":[]}})";
  send_until_refused(endpoint.conn, done + "\n" + listed + "\n");
  // The program gone: nothing listens, and the bridge ends.
  ::close(endpoint.conn);
  endpoint.conn = -1;
  ::close(endpoint.listener);
  endpoint.listener = -1;
  EXPECT_EQ(bridge.exit_code(), 0);
  bridge.pid = -1;
  EXPECT_EQ(output.get(), welcome + "\n" + done + "\n" + listed + "\n");
  ::close(bridge.out);
}

// A bridge whose connection gave way after the handshake, then refused busy
// five times: it next tries after 3.2 s, and holds what the agent sends meanwhile.
struct RefusedFiveTimes {
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string welcome = R"({"jsonrpc":"2.0","id":0,"result":{}})";
  Endpoint endpoint;
  Bridge bridge = Bridge::start(endpoint.file.string());
  std::future<std::string> output;
  Ender ender{bridge};
  bool ready = false;

  RefusedFiveTimes() {
    if (endpoint.accept_bridge() != kToken) return;
    output = std::async(std::launch::async, [this] { return read_to_end(bridge.out); });
    const std::string initialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
    send_until_refused(bridge.in, initialize + "\n");
    EXPECT_EQ(read_line(endpoint.conn), initialize);
    send_until_refused(endpoint.conn, welcome + "\n");
    send_until_refused(bridge.in, initialized + "\n");
    EXPECT_EQ(read_line(endpoint.conn), initialized);
    ::close(endpoint.conn);
    for (int refused = 0; refused < 5; ++refused) {
      if (!accepted()) {
        ADD_FAILURE() << "it gave up after " << refused << " refusals";
        return;
      }
      refuse();
    }
    ready = true;
  }

  bool accepted() {
    pollfd p{endpoint.listener, POLLIN, 0};
    return ::poll(&p, 1, 15000) == 1 && endpoint.accept_bridge() == kToken;
  }
  // Reads the repeated handshake and refuses it busy, the rest unread.
  void refuse() {
    shell::Json again = shell::Json::parse(read_line(endpoint.conn), nullptr, false);
    ASSERT_TRUE(again.is_object() && again["method"] == "initialize");
    send_until_refused(endpoint.conn, reply_to(again["id"].dump(), kMcpTooManyConnections) + "\n");
    ::shutdown(endpoint.conn, SHUT_WR);
    ::close(endpoint.conn);
  }
  // Refused once more with what it holds, then taken: the handshake answered.
  void refused_then_taken() {
    ASSERT_TRUE(accepted()) << "it gave up after five refusals";
    refuse();
    ASSERT_TRUE(accepted()) << "it ended when the held lines failed to go";
    shell::Json again = shell::Json::parse(read_line(endpoint.conn), nullptr, false);
    ASSERT_TRUE(again.is_object() && again["method"] == "initialize");
    send_until_refused(endpoint.conn, R"({"jsonrpc":"2.0","id":)" + again["id"].dump() + R"(,"result":{}})" "\n");
    EXPECT_EQ(read_line(endpoint.conn), initialized);
  }
  // The program gone: nothing listens, and the bridge ends, the agent given `answers`.
  void end(const std::string& answers) {
    ::close(endpoint.conn);
    endpoint.conn = -1;
    ::close(endpoint.listener);
    endpoint.listener = -1;
    EXPECT_EQ(bridge.exit_code(), 0);
    bridge.pid = -1;
    EXPECT_EQ(output.get(), welcome + "\n" + answers);
    ::close(bridge.in);
    ::close(bridge.out);
  }
};

// Held lines past what the sockets buffer, sent on a connection refused busy
// again: the refusal reads only the first request and closes, so most of them
// fail to go. The bridge keeps them held and tries again, and the next
// connection takes them all, whole and in order.
TEST(McpBridge, HeldLinesThatARefusedConnectionFailedToTakeGoOnTheNext) {
  RefusedFiveTimes r;
  ASSERT_TRUE(r.ready);
  auto& endpoint = r.endpoint;
  auto& bridge = r.bridge;
  const size_t line_size = size_t{4} << 20;
  // Past what both sides' socket buffers may grow to.
  auto most = [](const char* path) {
    size_t low = 0, standard = 0, most = 0;
    std::ifstream(path) >> low >> standard >> most;
    return most;
  };
  const size_t count = (most("/proc/sys/net/ipv4/tcp_rmem") + most("/proc/sys/net/ipv4/tcp_wmem")) / line_size + 3;
  ASSERT_LE(count * line_size, kMcpHeldLimit);
  std::vector<std::string> lines;
  std::string agent;
  for (size_t i = 0; i < count; ++i) {
    std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) + R"(,"method":"tools/list","params":{"t":")";
    lines.push_back(head + std::string(line_size - head.size() - 3, char('a' + i)) + "\"}}");
    agent += lines.back() + "\n";
  }
  agent += R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})" "\n";
  lines.push_back(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":3}})");
  // Written aside: should the bridge try before it has read it all, it sends as it reads.
  auto written = std::async(std::launch::async, [&] { return send_until_refused(bridge.in, agent); });
  // Refused again with all of that held.
  ASSERT_NO_FATAL_FAILURE(r.refused_then_taken());
  FILE* taken = ::fdopen(::dup(endpoint.conn), "r");
  ASSERT_NE(taken, nullptr);
  std::string answers;
  for (const auto& line : lines) {
    char* text = nullptr;
    size_t room = 0;
    ssize_t n = ::getline(&text, &room, taken);
    std::string got = n > 0 ? std::string(text, size_t(n) - (text[n - 1] == '\n')) : std::string();
    std::free(text);
    ASSERT_EQ(got.size(), line.size());
    ASSERT_TRUE(got == line) << "a held line went changed or out of order";
    shell::Json request = shell::Json::parse(line);
    if (request.contains("id")) answers += R"({"jsonrpc":"2.0","id":)" + request["id"].dump() + R"(,"result":{"tools":[]}})" "\n";
  }
  std::fclose(taken);
  EXPECT_EQ(written.get(), agent.size());
  send_until_refused(endpoint.conn, answers);
  r.end(answers);
}

// The bridge's resident memory in KiB: now, or at its peak since `reset_peak`.
size_t resident_kib(pid_t pid, const char* field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field) + 1));
  }
  return 0;
}
void reset_peak(pid_t pid) { std::ofstream("/proc/" + std::to_string(pid) + "/clear_refs") << "5"; }

// Lines of the stand-in's side, read through a buffer; none once nothing came for `ms`.
struct Lines {
  int fd;
  std::string buffer;
  size_t scanned = 0;
  std::optional<std::string> next(int ms) {
    for (;;) {
      if (auto feed = buffer.find('\n', scanned); feed != std::string::npos) {
        std::string line = buffer.substr(0, feed);
        buffer.erase(0, feed + 1);
        scanned = 0;
        return line;
      }
      scanned = buffer.size();
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, ms) != 1) return std::nullopt;
      char chunk[1 << 16];
      ssize_t n = ::read(fd, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer.append(chunk, size_t(n));
    }
  }
};

// What the bridge keeps of the agent's lines, held while refused busy and
// unanswered once sent, stays within kMcpHeldLimit together: it reads no more
// from the agent past that, and a line goes again as it is, without copies of
// what is kept. The agent sends half as much again as the bound while the
// endpoint refuses (once with a backlog that fails to go), then answers nothing
// until the bridge stops sending. Every line still arrives once, whole and in order.
TEST(McpBridge, WhatItKeepsHeldAndUnansweredStaysWithinTheBound) {
  RefusedFiveTimes r;
  ASSERT_TRUE(r.ready);
  auto& endpoint = r.endpoint;
  auto& bridge = r.bridge;
  reset_peak(bridge.pid);
  const size_t before = resident_kib(bridge.pid, "VmRSS:");
  const size_t line_size = size_t{1} << 20;
  const size_t count = kMcpHeldLimit * 3 / 2 / line_size;
  std::vector<std::string> lines;
  std::string agent;
  for (size_t i = 0; i < count; ++i) {
    std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + i) + R"(,"method":"tools/list","params":{"t":")";
    lines.push_back(head + std::string(line_size - head.size() - 3, char('a' + i % 26)) + "\"}}");
    agent += lines.back() + "\n";
  }
  auto written = std::async(std::launch::async, [&] { return send_until_refused(bridge.in, agent); });
  ASSERT_NO_FATAL_FAILURE(r.refused_then_taken());
  // Unanswered, what it sent stays within the bound; answered, the rest comes.
  Lines taken{endpoint.conn};
  size_t got = 0;
  size_t answered = 0;
  std::string answers;
  auto answer_all = [&] {
    std::string now;
    for (; answered < got; ++answered) {
      now += R"({"jsonrpc":"2.0","id":)" + std::to_string(10 + answered) + R"(,"result":{"tools":[]}})" "\n";
    }
    send_until_refused(endpoint.conn, now);
    answers += now;
  };
  bool stalled = false;
  while (got < count) {
    auto line = taken.next(stalled ? 15000 : 2000);
    if (!line && !stalled) {
      EXPECT_LE(got * line_size, kMcpHeldLimit) << got << " requests of " << line_size << " bytes sent unanswered";
      stalled = true;
      answer_all();
      continue;
    }
    ASSERT_TRUE(line) << "only " << got << " of " << count << " lines came";
    ASSERT_EQ(line->size(), lines[got].size());
    ASSERT_TRUE(*line == lines[got]) << "a line went changed or out of order";
    ++got;
    if (stalled) answer_all();
  }
  EXPECT_TRUE(stalled) << "all " << count << " requests went unanswered";
  EXPECT_EQ(written.get(), agent.size());
  const size_t peak = resident_kib(bridge.pid, "VmHWM:");
  EXPECT_LE(peak, before + (kMcpHeldLimit >> 10) + 16 * 1024)
      << "resident " << before << " KiB before, " << peak << " KiB at its peak";
  r.end(answers);
}

// A connection that gave way took nothing it left unanswered: the bridge sends
// all of that again, a tool call too, and when nothing was outstanding it
// connects again only once its agent sends. A first connection refused busy is
// tried again with the agent's own handshake.
TEST(McpBridge, WhatAConnectionThatGaveWayLeftUnansweredGoesAgainAndAnIdleOneWaitsForTheAgent) {
  Endpoint endpoint;
  Bridge bridge = Bridge::start(endpoint.file.string());
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
  Ender ender{bridge};
  const std::string initialize = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})";
  const std::string initialized = R"({"jsonrpc":"2.0","method":"notifications/initialized"})";
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})";
  const std::string list = R"({"jsonrpc":"2.0","id":3,"method":"tools/list"})";
  const std::string ping = R"({"jsonrpc":"2.0","id":4,"method":"ping"})";
  const std::string welcome = R"({"jsonrpc":"2.0","id":0,"result":{}})";
  const std::string listed = R"({"jsonrpc":"2.0","id":3,"result":{"tools":[]}})";
  const std::string done = R"({"jsonrpc":"2.0","id":2,"result":{"content":[]}})";
  const std::string pong = R"({"jsonrpc":"2.0","id":4,"result":{}})";
  auto accepted = [&](int ms) {
    pollfd p{endpoint.listener, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 && endpoint.accept_bridge() == kToken;
  };
  auto answer_repeated = [&] {
    shell::Json again = shell::Json::parse(read_line(endpoint.conn));
    EXPECT_EQ(again["method"], "initialize");
    send_until_refused(endpoint.conn, R"({"jsonrpc":"2.0","id":)" + again["id"].dump() + R"(,"result":{}})" "\n");
    EXPECT_EQ(read_line(endpoint.conn), initialized);
  };
  // Refused busy at first: its own handshake goes again.
  send_until_refused(bridge.in, initialize + "\n");
  EXPECT_EQ(read_line(endpoint.conn), initialize);
  send_until_refused(endpoint.conn, reply_to("0", kMcpTooManyConnections) + "\n");
  ::close(endpoint.conn);
  ASSERT_TRUE(accepted(15000));
  EXPECT_EQ(read_line(endpoint.conn), initialize);
  send_until_refused(endpoint.conn, welcome + "\n");
  send_until_refused(bridge.in, initialized + "\n" + call + "\n" + list + "\n");
  for (const auto& line : {initialized, call, list}) EXPECT_EQ(read_line(endpoint.conn), line);
  // Gave way with the call unanswered: it was not taken, so it goes again.
  send_until_refused(endpoint.conn, listed + "\n" + mcp_gave_way_line() + "\n");
  ::close(endpoint.conn);
  ASSERT_TRUE(accepted(15000));
  answer_repeated();
  EXPECT_EQ(read_line(endpoint.conn), call);
  send_until_refused(endpoint.conn, done + "\n");
  // Gave way with nothing outstanding: no new connection until the agent sends.
  send_until_refused(endpoint.conn, mcp_gave_way_line() + "\n");
  ::close(endpoint.conn);
  EXPECT_FALSE(accepted(500)) << "it connected again with nothing to send";
  send_until_refused(bridge.in, ping + "\n");
  ASSERT_TRUE(accepted(15000));
  answer_repeated();
  EXPECT_EQ(read_line(endpoint.conn), ping);
  send_until_refused(endpoint.conn, pong + "\n");
  // The program gone: nothing listens, and the bridge ends.
  ::close(endpoint.conn);
  endpoint.conn = -1;
  ::close(endpoint.listener);
  endpoint.listener = -1;
  EXPECT_EQ(bridge.exit_code(), 0);
  bridge.pid = -1;
  EXPECT_EQ(output.get(), welcome + "\n" + listed + "\n" + done + "\n" + pong + "\n");
  ::close(bridge.in);
  ::close(bridge.out);
}

// A first connection that carried nothing back (its token refused) ends the bridge at once.
TEST(McpBridge, AFirstConnectionClosedBeforeAnyAnswerEndsTheBridge) {
  Endpoint endpoint;
  Bridge bridge = Bridge::start(endpoint.file.string());
  ASSERT_EQ(endpoint.accept_bridge(), kToken);
  send_until_refused(bridge.in, R"({"jsonrpc":"2.0","id":1,"method":"ping"})" "\n");
  EXPECT_EQ(read_line(endpoint.conn), R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  ::close(endpoint.conn);
  endpoint.conn = -1;
  EXPECT_EQ(bridge.exit_code(), 0);
  pollfd p{endpoint.listener, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "it connected again";
  EXPECT_EQ(read_to_end(bridge.out), "");
  ::close(bridge.in);
  ::close(bridge.out);
}

// Without the program, a request the endpoint would refuse unread is answered
// as the endpoint answers it, with its id; lines with no id read get nothing.
TEST(McpBridge, WithoutTheProgramARequestTheEndpointRefusesUnreadIsAnsweredWithItsId) {
  std::string deep = std::string(600, '[') + std::string(600, ']');
  auto refusal = [](int code, const char* message, const std::string& id) {
    return mcp_error_json(code, message, shell::Json::parse(id));
  };
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> answer;
  };
  const std::vector<Case> cases = {
      {"nested too deep, its id first", R"({"id":1,"method":"ping","params":)" + deep + "}", refusal(-32600, kMcpTooDeep, "1")},
      {"nested too deep, its id after", R"({"method":"ping","params":)" + deep + R"(,"id":"after"})",
       refusal(-32600, kMcpTooDeep, R"("after")")},
      // What the page's JSON.parse takes is an ordinary request, its id read after it too.
      {"a lone surrogate escape, its id after", R"({"jsonrpc":"2.0","method":"ping","params":{"t":"\udc00"},"id":3})",
       reply_to("3", kMcpNotRunning)},
      {"a number past a double, its id after", R"({"method":"ping","params":[1e400],"id":4})",
       reply_to("4", kMcpNotRunning)},
      {"after two byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF" R"({"id":"marks","method":"ping"})",
       reply_to(R"("marks")", kMcpNotRunning)},
      {"no JSON", "not json", std::nullopt},
      {"nested too deep without an id", R"({"method":"notifications/x","params":)" + deep + "}", std::nullopt},
      {"an ordinary request", R"({"id":5,"method":"ping"})", reply_to("5", kMcpNotRunning)},
      // A response is answered by nobody, however it is read.
      {"a response", R"({"jsonrpc":"2.0","id":6,"result":{}})", std::nullopt},
      {"an error response", R"({"jsonrpc":"2.0","id":6,"error":{"code":1,"message":"m"}})", std::nullopt},
      {"a response nested too deep", R"({"id":6,"result":)" + deep + "}", std::nullopt},
      {"a response that is no JSON after its id", R"({"id":6,"result":)", std::nullopt},
      // A number id as sent.
      {"an id past 2^53", R"({"id":9007199254740993,"method":"ping"})", reply_to("9007199254740993", kMcpNotRunning)},
      {"an id past 2^64", R"({"id":36893488147419103232,"method":"ping"})",
       reply_to("36893488147419103232", kMcpNotRunning)},
  };
  Bridge bridge = Bridge::start(std::nullopt);
  auto output = std::async(std::launch::async, [&] { return read_to_end(bridge.out); });
  std::string input, expected;
  for (const auto& c : cases) {
    input += c.line + "\n";
    if (c.answer) expected += *c.answer + "\n";
  }
  send_until_refused(bridge.in, input);
  ::close(bridge.in);
  EXPECT_EQ(output.get(), expected);
  EXPECT_EQ(bridge.exit_code(), 0);
  ::close(bridge.out);
}

}  // namespace
}  // namespace zemro
