#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/mcp.h"
#include "shell/random_token.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A relay whose events are collected, and one connection served over a socket pair.
struct Bridge {
  McpRelay relay;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<McpRequest> emitted;

  Bridge() {
    relay.emit = [this](const McpRequest& r) {
      std::lock_guard lock(mutex);
      emitted.push_back(r);
      changed.notify_all();
    };
    relay.window_chat = [](const std::string& label) -> std::optional<std::string> {
      if (label == "win-12") return "chat-7";
      return std::nullopt;
    };
  }

  // Starts serving; answers our end of the connection.
  int connect(std::thread& server) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    server = std::thread([this, fd = pair[1]] { serve_mcp_connection(relay, fd, kToken); });
    return pair[0];
  }

  bool wait_emitted(size_t count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return emitted.size() >= count; });
  }

  bool wait_conns(size_t count) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard lock(relay.conns_mutex);
        if (relay.conns.size() == count) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
};

void send_text(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), 0), ssize_t(text.size())); }

// One connection that declared itself with `first`, once the relay has registered it.
int registered(Bridge& bridge, std::thread& server, const std::string& first) {
  int fd = bridge.connect(server);
  send_text(fd, first);
  EXPECT_TRUE(bridge.wait_conns(1));
  return fd;
}

// Everything the other side sends until it closes, or until `lines` lines came.
std::string read_until_closed(int fd, int lines = -1) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 7000) <= 0) return out + "<no close>";
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, size_t(n));
    if (lines >= 0 && std::count(out.begin(), out.end(), '\n') >= lines) return out;
  }
}

TEST(McpFirstLine, DeclaredIdentityTable) {
  struct Case {
    std::string line;
    bool accepted;
    bool panel;
    std::optional<std::string> window;
    std::optional<std::string> chat;
  };
  const std::vector<Case> cases = {
      {kToken + "\n", true, false, {}, {}},
      {kToken + " panel\n", true, true, {}, {}},
      {kToken + " panel main\n", true, true, "main", {}},
      {kToken + " panel win-12\n", true, true, "win-12", "chat-7"},
      {kToken + " panel win-3  \r\n", true, true, "win-3", {}},
      {kToken + "\t \r\n", true, false, {}, {}},
      {kToken + " panel win-\n", false},
      {kToken + " panel win-1a\n", false},
      {kToken + " panel main extra\n", false},
      {kToken + " panel Main\n", false},
      {kToken + " panels\n", false},
      {kToken + " window main\n", false},
      {" " + kToken + "\n", false},
      {kToken.substr(0, 31) + "x\n", false},
      {kToken.substr(0, 31) + "\n", false},
      {kToken + "0\n", false},
      {"\n", false},
      {kToken + " panel win-12\xff\n", false},
      {std::string(300, 'a') + "\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Bridge bridge;
    std::thread server;
    int fd = bridge.connect(server);
    send_text(fd, c.line + "{\"id\":1}\n");
    if (c.accepted) {
      ASSERT_TRUE(bridge.wait_conns(1));
      set_mcp_ready(bridge.relay);
      ASSERT_TRUE(bridge.wait_emitted(1));
      const McpRequest& r = bridge.emitted[0];
      EXPECT_EQ(r.line, "{\"id\":1}");
      EXPECT_EQ(r.panel, c.panel);
      EXPECT_EQ(r.window, c.window);
      EXPECT_EQ(r.chat, c.chat);
      ::shutdown(fd, SHUT_WR);
      EXPECT_EQ(read_until_closed(fd), "");
    } else {
      // Closed without a single byte, and never registered.
      EXPECT_EQ(read_until_closed(fd), "");
      std::lock_guard lock(bridge.relay.conns_mutex);
      EXPECT_TRUE(bridge.relay.conns.empty());
    }
    server.join();
    ::close(fd);
    EXPECT_TRUE(bridge.relay.conns.empty());
  }
}

TEST(McpFirstLine, SilentConnectionIsClosedAfterFiveSeconds) {
  Bridge bridge;
  std::thread server;
  int fd = bridge.connect(server);
  send_text(fd, kToken);  // no line end yet
  auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(read_until_closed(fd), "");
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
  server.join();
  ::close(fd);
}

TEST(McpRelayTest, LinesQueueUntilReadyAndTheOneBeyondTheLimitIsRefused) {
  Bridge bridge;
  std::thread server;
  int fd = bridge.connect(server);
  std::string lines = kToken + " panel main\n   \n\n";
  for (size_t i = 0; i < kMcpQueueLimit; ++i) lines += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + "}\r\n";
  lines += "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n";  // dropped: no id
  lines += "{\"jsonrpc\":\"2.0\",\"id\":\"late\",\"method\":\"ping\"}\n";
  send_text(fd, lines);
  std::string reply = read_until_closed(fd, 1);
  EXPECT_EQ(reply, std::string("{\"error\":{\"code\":-32000,\"message\":\"") + kMcpStillStarting +
                       "\"},\"id\":\"late\",\"jsonrpc\":\"2.0\"}\n");
  {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    EXPECT_EQ(bridge.relay.queue.size(), kMcpQueueLimit);
  }
  EXPECT_TRUE(bridge.emitted.empty());
  set_mcp_ready(bridge.relay);
  ASSERT_TRUE(bridge.wait_emitted(kMcpQueueLimit));
  for (size_t i = 0; i < kMcpQueueLimit; ++i) {
    EXPECT_EQ(bridge.emitted[i].line, "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(i) + "}");
  }
  // Ready: the next line goes straight through.
  send_text(fd, "{\"id\":null}\n");
  ASSERT_TRUE(bridge.wait_emitted(kMcpQueueLimit + 1));
  EXPECT_EQ(mcp_request_json(bridge.emitted.back()).dump(),
            "{\"conn\":0,\"line\":\"{\\\"id\\\":null}\",\"panel\":true,\"window\":\"main\"}");
  ::close(fd);
  server.join();
}

TEST(McpRelayTest, QueuedLinesOfAClosedConnectionAreDropped) {
  Bridge bridge;
  std::thread first, second;
  int a = bridge.connect(first);
  int b = bridge.connect(second);
  send_text(a, kToken + "\n{\"id\":\"a\"}\n");
  send_text(b, kToken + "\n{\"id\":\"b\"}\n");
  ASSERT_TRUE(bridge.wait_conns(2));
  for (bool both = false; !both; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    both = bridge.relay.queue.size() == 2;
  }
  ::close(a);
  first.join();
  set_mcp_ready(bridge.relay);
  ASSERT_TRUE(bridge.wait_emitted(1));
  EXPECT_EQ(bridge.emitted.size(), 1u);
  EXPECT_EQ(bridge.emitted[0].line, "{\"id\":\"b\"}");
  ::close(b);
  second.join();
}

TEST(McpRelayTest, WhatAReloadedPageLeftUnansweredIsHandedToTheNextPageOnce) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + " panel main\n");
  set_mcp_ready(bridge.relay);
  const std::vector<std::string> handed = {
      R"({"jsonrpc":"2.0","id":1,"method":"ping"})",                               // answered before the reload
      R"({"jsonrpc":"2.0","id":2.0,"method":"tools/list"})",                       // answered by the old page late
      R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"x"}})",  // may have acted
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})",                 // expects nothing
      R"({"jsonrpc":"2.0","id":3,"result":{}})",                                   // the client's own answer
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})",                               // never answered
  };
  for (const auto& line : handed) send_text(fd, line + "\n");
  ASSERT_TRUE(bridge.wait_emitted(handed.size()));
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":1,"result":{}})"), std::nullopt);

  withdraw_mcp_page(bridge.relay);
  send_text(fd, R"({"jsonrpc":"2.0","id":5,"method":"ping"})" "\n");
  // The old page may still answer while the new one loads; that settles the request.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"), std::nullopt);
  for (bool queued = false; !queued; std::this_thread::sleep_for(std::chrono::milliseconds(5))) {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    queued = bridge.relay.queue.size() == 1;
  }
  EXPECT_EQ(bridge.emitted.size(), handed.size());

  set_mcp_ready(bridge.relay);
  ASSERT_TRUE(bridge.wait_emitted(handed.size() + 2));
  EXPECT_EQ(bridge.emitted[handed.size()].line, handed[5]);
  EXPECT_EQ(bridge.emitted[handed.size() + 1].line, R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(read_until_closed(fd, 3), std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"
                                                  R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})" "\n"
                                                  R"({"error":{"code":-32000,"message":")") +
                                          kMcpPageReloaded + R"("},"id":"c","jsonrpc":"2.0"})" "\n");

  // The new page's answers settle the replays; a second readiness hands nothing again.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":4,"result":{}})"), std::nullopt);
  set_mcp_ready(bridge.relay);
  {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    ASSERT_EQ(bridge.relay.in_flight.size(), 1u);
    EXPECT_EQ(bridge.relay.in_flight[0].id, "5");
  }
  EXPECT_EQ(bridge.emitted.size(), handed.size() + 2);
  // A closed connection leaves nothing in flight.
  ::close(fd);
  server.join();
  std::lock_guard lock(bridge.relay.backlog_mutex);
  EXPECT_TRUE(bridge.relay.in_flight.empty());
}

TEST(McpRelayTest, ARequestHandedToTheNextPageIsAnsweredOnceWhenTheOldPageAnswersLate) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + " panel main\n");
  set_mcp_ready(bridge.relay);
  send_text(fd, R"({"jsonrpc":"2.0","id":7,"method":"ping"})" "\n");
  ASSERT_TRUE(bridge.wait_emitted(1));
  withdraw_mcp_page(bridge.relay);
  set_mcp_ready(bridge.relay);
  ASSERT_TRUE(bridge.wait_emitted(2));
  // The old page's answer comes in after the hand-over, then the new page answers as well.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":7,"result":{"page":"old"}})", true), std::nullopt);
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":7,"result":{"page":"new"}})", true), std::nullopt);
  // What the page starts itself is not an answer and always goes out.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","method":"notifications/message"})", true), std::nullopt);
  EXPECT_EQ(read_until_closed(fd, 2), R"({"jsonrpc":"2.0","id":7,"result":{"page":"old"}})" "\n"
                                      R"({"jsonrpc":"2.0","method":"notifications/message"})" "\n");
  ::close(fd);
  server.join();
}

TEST(McpRelayTest, RepliesGoToTheOpenConnectionWithOneLineFeed) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + "\n");
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, "{\"id\":1}  \n\r\n"), std::nullopt);
  EXPECT_EQ(read_until_closed(fd, 1), "{\"id\":1}\n");
  EXPECT_EQ(send_mcp_reply(bridge.relay, 5, "{}"), "closed");
  ::close(fd);
  server.join();
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, "{}"), "closed");
}

TEST(McpErrorReply, Table) {
  const std::string m = "msg";
  struct Case {
    std::string line;
    std::optional<std::string> reply;
  };
  const std::vector<Case> cases = {
      {R"({"jsonrpc":"2.0","id":1,"method":"initialize"})",
       R"({"error":{"code":-32000,"message":"msg"},"id":1,"jsonrpc":"2.0"})"},
      {R"({"id":"a b","method":"x"})", R"({"error":{"code":-32000,"message":"msg"},"id":"a b","jsonrpc":"2.0"})"},
      {R"({"id":null})", R"({"error":{"code":-32000,"message":"msg"},"id":null,"jsonrpc":"2.0"})"},
      {R"({"id":{"z":1,"a":[2]}})", R"({"error":{"code":-32000,"message":"msg"},"id":{"a":[2],"z":1},"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
      {R"([{"id":1}])", std::nullopt},
      {"not json", std::nullopt},
      {"", std::nullopt},
      {R"({"id":1)", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(mcp_error_reply(c.line, m), c.reply);
  }
  EXPECT_EQ(*mcp_error_reply(R"({"id":2})", kMcpNotRunning),
            std::string(R"({"error":{"code":-32000,"message":")") + kMcpNotRunning + R"("},"id":2,"jsonrpc":"2.0"})");
}

TEST(McpEndpointFile, BytesModeAndReadingBack) {
  char tmpl[] = "/tmp/zemro-mcp-XXXXXX";
  fs::path root = mkdtemp(tmpl);
  fs::path file = root / "mcp-endpoint.json";
  {
    std::ofstream old(file);
    old << "{\"port\":1,\"token\":\"stale stale stale\"}";
  }
  ::chmod(file.c_str(), 0644);
  ASSERT_EQ(write_endpoint_file(file, {54021, kToken}), std::nullopt);
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), "{\"port\":54021,\"token\":\"" + kToken + "\"}");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);  // no temporary left
  fs::remove_all(root);

  struct Case {
    std::string text;
    std::optional<uint16_t> port;
  };
  const std::vector<Case> cases = {
      {bytes.str(), 54021},
      {R"({"token":"t","port":0,"extra":[1]})", 0},
      {R"({"port":65535,"token":"t"})", 65535},
      {R"({"port":65536,"token":"t"})", {}},
      {R"({"port":-1,"token":"t"})", {}},
      {R"({"port":80.5,"token":"t"})", {}},
      {R"({"port":"80","token":"t"})", {}},
      {R"({"port":80,"token":7})", {}},
      {R"({"port":80})", {}},
      {R"({"port":80,"token":"t","port":81})", {}},
      {R"({"port":80,"token":"t","token":"u"})", {}},
      {R"({"inner":{"port":1},"port":80,"token":"t"})", 80},
      {"{\"port\":80,\"token\":\"\xff\"}", {}},
      {"[]", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = parse_endpoint(c.text);
    ASSERT_EQ(read.has_value(), c.port.has_value());
    if (read) EXPECT_EQ(read->port, *c.port);
  }
}

TEST(RandomToken, FreshLowerHexOfThirtyTwoDigits) {
  auto a = random_hex_token();
  auto b = random_hex_token();
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), 32u);
  EXPECT_EQ(a->find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(tokens_equal(*a, *a));
  EXPECT_FALSE(tokens_equal(*a, a->substr(0, 31)));
  std::string one_off = *a;
  one_off[31] = one_off[31] == '0' ? '1' : '0';
  EXPECT_FALSE(tokens_equal(*a, one_off));
}

}  // namespace
}  // namespace zemro
