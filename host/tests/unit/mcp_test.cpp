#include <gtest/gtest.h>
#include <malloc.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <fstream>
#include <sstream>
#include <thread>

#include "desktop/mcp.h"
#include "loopback.h"
#include "platform/heap.h"
#include "shell/random_token.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "0123456789abcdef0123456789abcdef";

// A request as the page has it once all its pieces came.
struct Emitted {
  uint64_t conn = 0;
  uint64_t seq = 0;
  std::string line;
  bool panel = false;
  std::optional<std::string> window;
  std::optional<std::string> chat;
};

// A relay whose events are collected, and one connection served over a socket pair.
// The page runs each event on a thread of its own, unless told to hold them.
struct Bridge {
  McpRelay relay;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Emitted> emitted;     // whole requests, in the order their last pieces came
  std::vector<shell::Json> events;  // every event, each piece
  std::map<uint64_t, std::string> pieces;
  bool holding = false;  // the page runs nothing until `run_page`
  std::deque<std::function<void()>> unrun;
  std::deque<std::function<void()>> to_run;
  bool stopping = false;
  std::thread runner;
  // How long the next event takes to hand over, as for a page slow to take it.
  std::atomic<int> next_emit_ms = 0;

  Bridge() {
    relay.emit = [this](std::string payload, std::function<void()> ran) {
      if (int ms = next_emit_ms.exchange(0)) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::lock_guard lock(mutex);
      shell::Json e = shell::Json::parse(payload);
      events.push_back(e);
      uint64_t seq = e["seq"].get<uint64_t>();
      std::string& joined = pieces[seq];
      joined += e["line"].get<std::string>();
      if (!e.value("more", false)) {
        Emitted r{e["conn"].get<uint64_t>(), seq, std::move(joined), e["panel"].get<bool>(), {}, {}};
        if (e.contains("window")) r.window = e["window"].get<std::string>();
        if (e.contains("chat")) r.chat = e["chat"].get<std::string>();
        pieces.erase(seq);
        if (!e.value("cut", false)) emitted.push_back(std::move(r));
      }
      (holding ? unrun : to_run).push_back(std::move(ran));
      changed.notify_all();
    };
    relay.window_chat = [](const std::string& label) -> std::optional<std::string> {
      if (label == "win-12") return "chat-7";
      return std::nullopt;
    };
    runner = std::thread([this] {
      std::unique_lock lock(mutex);
      for (;;) {
        changed.wait(lock, [&] { return stopping || !to_run.empty(); });
        if (stopping) return;
        auto ran = std::move(to_run.front());
        to_run.pop_front();
        lock.unlock();
        ran();
        lock.lock();
      }
    });
  }
  ~Bridge() {
    {
      std::lock_guard lock(mutex);
      stopping = true;
    }
    changed.notify_all();
    runner.join();
  }

  void hold_page() {
    std::lock_guard lock(mutex);
    holding = true;
  }
  void run_page() {
    std::lock_guard lock(mutex);
    holding = false;
    for (auto& r : unrun) to_run.push_back(std::move(r));
    unrun.clear();
    changed.notify_all();
  }

  // What the requests the page holds unanswered hold, and what the relay counts.
  size_t held_in_flight() {
    std::lock_guard lock(relay.backlog_mutex);
    size_t held = 0;
    for (const auto& f : relay.in_flight) held += f.request.held;
    return held;
  }
  size_t waiting() {
    std::lock_guard lock(relay.backlog_mutex);
    return relay.waiting_count;
  }

  // Starts serving; answers our end of the connection.
  int connect(std::thread& server) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    server = std::thread([this, fd = pair[1]] { serve_mcp_connection(relay, fd, kToken); });
    return pair[0];
  }

  bool wait_emitted(size_t count, int seconds = 5) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return emitted.size() >= count; });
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

// One more connection that declared itself with `first`, once the relay has registered it.
int registered(Bridge& bridge, std::thread& server, const std::string& first) {
  size_t before = 0;
  {
    std::lock_guard lock(bridge.relay.conns_mutex);
    before = bridge.relay.conns.size();
  }
  int fd = bridge.connect(server);
  send_text(fd, first);
  EXPECT_TRUE(bridge.wait_conns(before + 1));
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

// Sends all of `text` from a thread of its own, which the caller joins.
std::thread sending(int fd, std::string text) {
  return std::thread([fd, text = std::move(text)] {
    std::string_view rest = text;
    while (!rest.empty()) {
      ssize_t n = ::send(fd, rest.data(), rest.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      rest.remove_prefix(size_t(n));
    }
  });
}

void wait_for(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(done());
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
      const Emitted& r = bridge.emitted[0];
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
  // Each connection holds at most kMcpConnectionRequests: the queue fills from several.
  const size_t count = kMcpQueueLimit / kMcpConnectionRequests;
  std::vector<std::thread> servers(count + 1);
  std::vector<int> fds;
  for (size_t c = 0; c < count; ++c) {
    fds.push_back(bridge.connect(servers[c]));
    std::string lines = kToken + " panel main\n   \n\n";
    for (size_t i = 0; i < kMcpConnectionRequests; ++i) {
      lines += "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(c * kMcpConnectionRequests + i) + "}\r\n";
    }
    lines += "{\"jsonrpc\":\"2.0\",\"method\":\"notifications/x\"}\n";  // dropped: no id
    send_text(fds[c], lines);
  }
  wait_for([&] { return bridge.waiting() == kMcpQueueLimit; });
  int late = bridge.connect(servers[count]);
  send_text(late, kToken + " panel main\n" + "{\"jsonrpc\":\"2.0\",\"id\":\"late\",\"method\":\"ping\"}\n");
  std::string reply = read_until_closed(late, 1);
  EXPECT_EQ(reply, std::string("{\"error\":{\"code\":-32000,\"message\":\"") + kMcpStillStarting +
                       "\"},\"id\":\"late\",\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(bridge.waiting(), kMcpQueueLimit);
  EXPECT_TRUE(bridge.emitted.empty());
  set_mcp_ready(bridge.relay);
  // The page is handed a few at a time, the next as each is answered.
  for (size_t i = 0; i < kMcpQueueLimit; ++i) {
    ASSERT_TRUE(bridge.wait_emitted(i + 1));
    std::unique_lock lock(bridge.mutex);
    Emitted e = bridge.emitted[i];
    lock.unlock();
    EXPECT_EQ(send_mcp_reply(bridge.relay, e.conn, "", e.seq), std::nullopt);
  }
  // Each connection's in its order, the connections in turn.
  std::map<uint64_t, std::vector<size_t>> ids;
  for (size_t i = 0; i < kMcpQueueLimit; ++i) {
    const auto& r = bridge.emitted[i];
    ids[r.conn].push_back(shell::Json::parse(r.line)["id"].get<size_t>());
    if (i % count == count - 1) {
      for (const auto& [conn, seen] : ids) EXPECT_EQ(seen.size(), i / count + 1) << conn;
    }
  }
  for (const auto& [conn, seen] : ids) {
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], seen[0] + k);
  }
  // Ready: the next line goes straight through.
  send_text(late, "{\"id\":null}\n");
  ASSERT_TRUE(bridge.wait_emitted(kMcpQueueLimit + 1));
  EXPECT_EQ(bridge.events.back().dump(), "{\"conn\":" + std::to_string(count) +
                                            ",\"line\":\"{\\\"id\\\":null}\",\"panel\":true,\"seq\":" +
                                            std::to_string(kMcpQueueLimit + 1) + ",\"window\":\"main\"}");
  fds.push_back(late);
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

TEST(McpRelayTest, QueuedLinesOfAClosedConnectionAreDropped) {
  Bridge bridge;
  std::thread first, second;
  int a = bridge.connect(first);
  int b = bridge.connect(second);
  send_text(a, kToken + "\n{\"id\":\"a\"}\n");
  send_text(b, kToken + "\n{\"id\":\"b\"}\n");
  ASSERT_TRUE(bridge.wait_conns(2));
  while (bridge.waiting() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
      R"({"jsonrpc":"2.0","id":4,"method":"ping"})",                               // never answered
  };
  for (const auto& line : handed) send_text(fd, line + "\n");
  ASSERT_TRUE(bridge.wait_emitted(handed.size()));
  auto seq = [&](size_t i) { return bridge.emitted[i].seq; };
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":1,"result":{}})", seq(0)), std::nullopt);

  withdraw_mcp_page(bridge.relay);
  send_text(fd, R"({"jsonrpc":"2.0","id":5,"method":"ping"})" "\n");
  // The old page may still answer while the new one loads; that settles the request.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})", seq(1)), std::nullopt);
  while (bridge.waiting() < 1) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(bridge.emitted.size(), handed.size());

  set_mcp_ready(bridge.relay);
  ASSERT_TRUE(bridge.wait_emitted(handed.size() + 2));
  EXPECT_EQ(bridge.emitted[handed.size()].line, handed[3]);
  EXPECT_EQ(bridge.emitted[handed.size() + 1].line, R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  EXPECT_EQ(read_until_closed(fd, 3), std::string(R"({"jsonrpc":"2.0","id":1,"result":{}})" "\n"
                                                  R"({"jsonrpc":"2.0","id":2.0,"result":{"tools":[]}})" "\n"
                                                  R"({"error":{"code":-32000,"message":")") +
                                          kMcpPageReloaded + R"("},"id":"c","jsonrpc":"2.0"})" "\n");

  // The new page's answers settle the replays; a second readiness hands nothing again.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":4,"result":{}})", seq(handed.size())), std::nullopt);
  set_mcp_ready(bridge.relay);
  {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    ASSERT_EQ(bridge.relay.in_flight.size(), 1u);
    EXPECT_EQ(bridge.relay.in_flight[0].request.line, R"({"jsonrpc":"2.0","id":5,"method":"ping"})");
  }
  EXPECT_EQ(bridge.emitted.size(), handed.size() + 2);
  // What the page holds of a closed connection stays counted until it answers.
  size_t held = bridge.relay.held.load();
  EXPECT_GT(held, 0u);
  ::close(fd);
  server.join();
  EXPECT_EQ(bridge.relay.held.load(), held);
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":5,"result":{}})", bridge.emitted.back().seq),
            "closed");
  EXPECT_EQ(bridge.relay.held.load(), 0u);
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
  uint64_t seq = bridge.emitted[1].seq;
  EXPECT_EQ(bridge.emitted[0].seq, seq);
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":7,"result":{"page":"old"}})", seq), std::nullopt);
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","id":7,"result":{"page":"new"}})", seq), std::nullopt);
  // What the page starts itself is not an answer and always goes out.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"jsonrpc":"2.0","method":"notifications/message"})"), std::nullopt);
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

TEST(McpRelayTest, EachAnswerSettlesTheRequestItNames) {
  struct Answer {
    int request;  // index of the sent line whose number it names; -1: none
    std::string line;
  };
  struct Case {
    const char* name;
    std::vector<std::string> sent;
    std::vector<Answer> answers;
    std::vector<std::string> out;
  };
  const std::string parse_error = R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"Parse error"}})";
  const std::string pong = R"({"jsonrpc":"2.0","id":null,"result":{}})";
  const std::vector<Case> cases = {
      {"a request whose id is null, and a line the page starts itself",
       {R"({"jsonrpc":"2.0","id":null,"method":"ping"})"},
       {{-1, parse_error}, {0, pong}},
       {parse_error, pong}},
      {"two requests with one id, answered out of order",
       {R"({"id":1,"method":"ping"})", R"({"id":1,"method":"tools/list"})"},
       {{1, R"({"id":1,"result":"list"})"}, {0, R"({"id":1,"result":"ping"})"}},
       {R"({"id":1,"result":"list"})", R"({"id":1,"result":"ping"})"}},
      {"one request answered twice", {R"({"id":2,"method":"ping"})"}, {{0, R"({"id":2,"result":"a"})"}, {0, R"({"id":2,"result":"b"})"}},
       {R"({"id":2,"result":"a"})"}},
      // The page reads a number id as a double; its answer carries the id as sent.
      {"number ids a double changes, answered as the page writes them",
       {R"({"jsonrpc":"2.0","id":9007199254740993,"method":"ping"})", R"({"method":"ping","id":-1.50})",
        R"({"id":123456789012345678901234567890,"method":"ping"})", R"({"id":1e400,"method":"ping"})"},
       {{0, R"({"jsonrpc":"2.0","id":9007199254740992,"result":{}})"},
        {1, R"({"jsonrpc":"2.0","id":-1.5,"error":{"code":1,"message":"m"}})"},
        {2, R"({"jsonrpc":"2.0","id":1.2345678901234568e+29,"result":{}})"},
        {3, R"({"jsonrpc":"2.0","id":null,"result":{}})"}},
       {R"({"jsonrpc":"2.0","id":9007199254740993,"result":{}})",
        R"({"jsonrpc":"2.0","id":-1.50,"error":{"code":1,"message":"m"}})",
        R"({"jsonrpc":"2.0","id":123456789012345678901234567890,"result":{}})",
        R"({"jsonrpc":"2.0","id":1e400,"result":{}})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    std::thread server;
    int fd = registered(bridge, server, kToken + "\n");
    set_mcp_ready(bridge.relay);
    for (const auto& line : c.sent) send_text(fd, line + "\n");
    ASSERT_TRUE(bridge.wait_emitted(c.sent.size()));
    for (const auto& a : c.answers) {
      std::optional<uint64_t> seq;
      if (a.request >= 0) seq = bridge.emitted[a.request].seq;
      EXPECT_EQ(send_mcp_reply(bridge.relay, 0, a.line, seq), std::nullopt);
    }
    const std::string end = R"({"end":true})";
    send_mcp_reply(bridge.relay, 0, end);
    std::string expected;
    for (const auto& line : c.out) expected += line + "\n";
    EXPECT_EQ(read_until_closed(fd, int(c.out.size()) + 1), expected + end + "\n");
    ::close(fd);
    server.join();
  }
}

TEST(McpRelayTest, AClientThatStopsReadingIsClosedAfterWholeLinesAndHoldsUpNoOther) {
  Bridge bridge;
  std::thread first, second;
  int stalled = registered(bridge, first, kToken + "\n");
  int other = registered(bridge, second, kToken + "\n");
  const std::string reply = R"({"id":1,"result":")" + std::string(64 << 10, 'r') + R"("})";
  // Every reply is taken at once, until what waits passes the bound.
  auto started = std::chrono::steady_clock::now();
  size_t taken = 0;
  std::optional<std::string> refused;
  while (!refused && taken < 2 * kMcpReplyBacklog / reply.size()) {
    refused = send_mcp_reply(bridge.relay, 0, reply);
    if (!refused) ++taken;
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_EQ(refused, "closed");
  EXPECT_GE((taken + 1) * (reply.size() + 1), kMcpReplyBacklog);
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, "{}"), "closed");
  // The other connection is answered meanwhile.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 1, R"({"id":2})"), std::nullopt);
  EXPECT_EQ(read_until_closed(other, 1), "{\"id\":2}\n");
  // Reading at last, the stalled client gets whole lines, then the end.
  std::string got = read_until_closed(stalled);
  ASSERT_FALSE(got.empty());
  std::istringstream lines(got);
  size_t count = 0;
  for (std::string line; std::getline(lines, line); ++count) ASSERT_EQ(line, reply) << "line " << count;
  EXPECT_EQ(got.back(), '\n');
  EXPECT_LT(count, taken);
  for (int fd : {stalled, other}) ::close(fd);
  first.join();
  second.join();
}

TEST(McpRelayTest, ALineOverTheLimitClosesOnlyItsConnection) {
  struct Case {
    const char* name;
    size_t size;
    bool feed;
    bool relayed;
  };
  const std::vector<Case> cases = {
      {"at the limit", kMcpLineLimit, true, true},
      {"one byte over", kMcpLineLimit + 1, true, false},
      {"no line feed at all", kMcpLineLimit + (4 << 20), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    std::thread first, second;
    int big = registered(bridge, first, kToken + "\n");
    int small = registered(bridge, second, kToken + "\n");
    set_mcp_ready(bridge.relay);
    // A request of exactly that size.
    std::string line = R"({"id":1,"t":")" + std::string(c.size - 15, 'x') + "\"}";
    if (c.feed) line.push_back('\n');
    // The relay may close before taking it all.
    std::thread sending([&] {
      std::string_view rest = line;
      while (!rest.empty()) {
        ssize_t n = ::send(big, rest.data(), rest.size(), MSG_NOSIGNAL);
        if (n <= 0) break;
        rest.remove_prefix(size_t(n));
      }
    });
    if (c.relayed) {
      ASSERT_TRUE(bridge.wait_emitted(1));
      EXPECT_EQ(bridge.emitted[0].line.size(), c.size);
      EXPECT_TRUE(bridge.wait_conns(2));
    } else {
      EXPECT_EQ(read_until_closed(big), "");  // closed without a word
      EXPECT_TRUE(bridge.wait_conns(1));
    }
    sending.join();
    send_text(small, "{\"id\":\"small\"}\n");
    ASSERT_TRUE(bridge.wait_emitted(c.relayed ? 2 : 1));
    EXPECT_EQ(bridge.emitted.back().line, "{\"id\":\"small\"}");
    for (int fd : {big, small}) ::close(fd);
    first.join();
    second.join();
  }
}

// What a request line (with its line feed) holds while the page has it: its text
// twice, its keeping and what the page builds of it.
size_t request_cost(const std::string& line) {
  McpMessage m = read_mcp_message(std::string_view(line).substr(0, line.size() - 1));
  return 2 * (line.size() - 1) + kMcpRequestCost + m.containers * kMcpContainerCost + m.values * kMcpValueCost;
}

TEST(McpRelayTest, WhatOneConnectionHoldsIsBoundedUntilThePageAnswers) {
  // Requests of 1 MiB, each holding twice that and its keeping: 31 fit.
  const std::string text(1 << 20, 't');
  auto request = [&](int id) { return R"({"id":)" + std::to_string(id) + R"(,"params":{"t":")" + text + "\"}}\n"; };
  const size_t cost = request_cost(request(10));
  const size_t fit = kMcpHeldLimit / cost;
  ASSERT_EQ(fit, 31u);
  struct Case {
    const char* name;
    bool ready;
  };
  for (const Case& c : {Case{"queued before the page is ready", false}, Case{"in flight", true}}) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    std::thread first, second;
    int busy = registered(bridge, first, kToken + "\n");
    int other = registered(bridge, second, kToken + "\n");
    // In a call of its own, so that a failed assertion still closes and joins below.
    [&] {
      if (c.ready) {
        set_mcp_ready(bridge.relay);
      }
      const int sent = int(fit) + 3;
      std::thread sending([&] {
        for (int id = 10; id < 10 + sent; ++id) send_text(busy, request(id));
      });
      // Past the bound, a request is answered at once.
      std::string expected;
      for (int id = 10 + int(fit); id < 10 + sent; ++id) {
        expected += *mcp_error_reply(R"({"id":)" + std::to_string(id) + "}", kMcpTooMuchWaiting) + "\n";
      }
      EXPECT_EQ(read_until_closed(busy, sent - int(fit)), expected);
      sending.join();
      // A small one still fits in what is left; relayed, it shows the others were judged.
      send_text(busy, "{\"id\":\"small\"}\n");
      send_text(other, "{\"id\":\"other\"}\n");
      if (!c.ready) set_mcp_ready(bridge.relay);
      // The page is handed a few of one connection's at a time.
      ASSERT_TRUE(bridge.wait_emitted(kMcpPageRequestsEach + 1, 30));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      auto copy = [&] {
        std::lock_guard lock(bridge.mutex);
        return bridge.emitted;
      };
      std::vector<Emitted> now = copy();
      ASSERT_EQ(now.size(), kMcpPageRequestsEach + 1);
      EXPECT_TRUE(std::any_of(now.begin(), now.end(), [](const Emitted& r) { return r.line == "{\"id\":\"other\"}"; }));
      // Once the page answers one request, the connection is heard again.
      auto ten = std::find_if(now.begin(), now.end(), [](const Emitted& r) { return r.line.starts_with(R"({"id":10,)"); });
      ASSERT_NE(ten, now.end());
      EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"id":10,"result":{}})", ten->seq), std::nullopt);
      EXPECT_EQ(read_until_closed(busy, 1), "{\"id\":10,\"result\":{}}\n");
      send_text(busy, request(99));
      // As the page answers, every request kept goes to it once, the small one before the last.
      std::set<uint64_t> answered{ten->seq};
      for (int round = 0; round < 200; ++round) {
        now = copy();
        if (now.size() == fit + 3) break;
        for (const auto& r : now) {
          if (r.conn == 0 && answered.insert(r.seq).second) send_mcp_reply(bridge.relay, 0, "", r.seq);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_EQ(now.size(), fit + 3);
      EXPECT_EQ(now.back().line + "\n", request(99));
      EXPECT_EQ(now[now.size() - 2].line, "{\"id\":\"small\"}");
    }();
    for (int fd : {busy, other}) ::close(fd);
    first.join();
    second.join();
  }
}

TEST(McpRelayTest, LinesThePageDoesNotActOnNeverReachItAndHoldNothing) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + "\n");
  set_mcp_ready(bridge.relay);
  auto error = [](int code, const char* message, const std::string& id) {
    return mcp_error_json(code, message, shell::Json::parse(id));
  };
  struct Case {
    const char* name;
    std::string line;
    std::optional<std::string> answer;  // the relay's own
  };
  const std::vector<Case> cases = {
      {"a notification", R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":1}})", {}},
      {"a progress notification", R"({"jsonrpc":"2.0","method":"notifications/progress","params":{"progress":1}})", {}},
      {"a response", R"({"jsonrpc":"2.0","id":3,"result":{}})", {}},
      {"a value that is no object", "42", {}},
      {"no JSON", "not json", error(-32700, kMcpParseError, "null")},
      {"no JSON after its id", R"({"id":"x","method":"ping",)", error(-32700, kMcpParseError, R"("x")")},
      {"nested too deep", R"({"id":9,"method":"ping","params":)" + std::string(100000, '[') + std::string(100000, ']') + "}",
       error(-32600, kMcpTooDeep, "9")},
      {"a batch", R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","method":"n"},{"id":"b"}])",
       "[" + error(-32600, kMcpNoBatches, "1") + "," + error(-32600, kMcpNoBatches, R"("b")") + "]"},
      {"an empty batch", "[]", error(-32600, kMcpNoBatches, "null")},
  };
  // Each line is followed by a request, the only line the page gets: the
  // relay's answers come in the order of the lines.
  std::string expected;
  size_t pings = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string ping = R"({"id":)" + std::to_string(pings) + R"(,"method":"ping"})";
    send_text(fd, c.line + "\n" + ping + "\n");
    ASSERT_TRUE(bridge.wait_emitted(++pings));
    EXPECT_EQ(bridge.emitted.back().line, ping);
    send_mcp_reply(bridge.relay, 0, "", bridge.emitted.back().seq);  // the page's share for the next
    if (c.answer) expected += *c.answer + "\n";
  }
  EXPECT_EQ(bridge.relay.held.load(), bridge.held_in_flight());
  // A line that is not UTF-8 is answered, then the connection ends.
  send_text(fd, "{\"id\":5,\"t\":\"\xff\"}\n" + std::string(R"({"id":6,"method":"ping"})") + "\n");
  expected += error(-32700, kMcpNotUtf8, "5") + "\n";
  EXPECT_EQ(read_until_closed(fd), expected);
  EXPECT_EQ(bridge.emitted.size(), pings);
  ::close(fd);
  server.join();
}

// The relay passes on what the page's JSON.parse takes, so the page answers it
// with its id: an escaped lone surrogate or a number past a double before the id
// (the official SDK writes the id last), and a line after any byte-order marks.
TEST(McpRelayTest, LinesThePageReadsReachItWithTheirIds) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + "\n");
  set_mcp_ready(bridge.relay);
  const std::string bom = "\xEF\xBB\xBF";
  struct Case {
    const char* name;
    std::string sent;
    std::string line;  // as the page gets it
  };
  const std::vector<Case> cases = {
      {"a lone surrogate before the id", R"({"method":"ping","params":{"t":"a\ud83d"},"id":1})",
       R"({"method":"ping","params":{"t":"a\ud83d"},"id":1})"},
      {"a lone low surrogate before the id", R"({"method":"ping","params":["\udc00\u0041"],"id":2})",
       R"({"method":"ping","params":["\udc00\u0041"],"id":2})"},
      {"a number past a double before the id", R"({"method":"ping","params":[1e400,-1)" + std::string(400, '0') + R"(],"id":3})",
       R"({"method":"ping","params":[1e400,-1)" + std::string(400, '0') + R"(],"id":3})"},
      {"two byte-order marks", bom + bom + R"({"id":4,"method":"ping"})", R"({"id":4,"method":"ping"})"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    send_text(fd, cases[i].sent + "\n");
    ASSERT_TRUE(bridge.wait_emitted(i + 1));
    EXPECT_EQ(bridge.emitted.back().line, cases[i].line);
  }
  // Nothing was answered by the relay: the page's answer is the first line back.
  ASSERT_EQ(send_mcp_reply(bridge.relay, 0, R"({"id":4,"result":{}})", bridge.emitted.back().seq), std::nullopt);
  EXPECT_EQ(read_until_closed(fd, 1), "{\"id\":4,\"result\":{}}\n");
  ::close(fd);
  server.join();
}

// A request counts what the page builds of it: one that alone would pass what a
// connection may hold is answered at once, even while nothing is held; a line of
// text at the line limit still goes.
TEST(McpRelayTest, ARequestThatBuildsMoreThanAConnectionHoldsIsAnsweredAtOnce) {
  Bridge bridge;
  std::thread server;
  int fd = registered(bridge, server, kToken + "\n");
  set_mcp_ready(bridge.relay);
  const size_t dense = kMcpHeldLimit / kMcpContainerCost;
  std::string arrays;
  arrays.reserve(3 * dense);
  for (size_t i = 0; i < dense; ++i) arrays += "[],";
  const std::string many = R"({"id":"dense","method":"ping","params":[)" + arrays + "[]]}";
  const std::string text = R"({"id":"text","method":"ping","params":")" + std::string(kMcpLineLimit - 64, 't') + "\"}";
  std::thread sending([&] { send_text(fd, many + "\n" + text + "\n"); });
  EXPECT_EQ(read_until_closed(fd, 1), *mcp_error_reply(R"({"id":"dense"})", kMcpTooManyValues) + "\n");
  ASSERT_TRUE(bridge.wait_emitted(1, 30));
  sending.join();
  EXPECT_TRUE(bridge.emitted.back().line.starts_with(R"({"id":"text",)"));
  EXPECT_EQ(bridge.emitted.size(), 1u);
  EXPECT_EQ(bridge.relay.held.load(), bridge.held_in_flight());
  // Turned away with an id too large to repeat, it ends its connection instead.
  const std::string unnamed = R"({"id":")" + std::string(kMcpIdBytes + 1, 'i') + R"(","params":[)" + arrays + "[]]}";
  send_text(fd, unnamed + "\n");
  EXPECT_EQ(read_until_closed(fd), "");
  ::close(fd);
  server.join();
}

TEST(McpRelayTest, WhatAllConnectionsHoldIsBoundedTogether) {
  // Requests of 8 MiB, each holding twice that and its keeping: 3 fit in one
  // connection's bound, 7 in the relay's.
  const std::string text(8 << 20, 't');
  auto request = [&](int id) { return R"({"id":)" + std::to_string(id) + R"(,"params":")" + text + "\"}\n"; };
  const size_t cost = request_cost(request(10));
  ASSERT_EQ(kMcpHeldLimit / cost, 3u);
  ASSERT_EQ(kMcpHeldTotal / cost, 7u);
  Bridge bridge;
  std::thread servers[3];
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = registered(bridge, servers[i], kToken + "\n");
  set_mcp_ready(bridge.relay);
  [&] {
    for (int i = 0; i < 2; ++i) {
      std::thread sending([&] {
        for (int id = 0; id < 3; ++id) send_text(fds[i], request(10 * i + id));
      });
      ASSERT_TRUE(bridge.wait_emitted(3 * (i + 1)));
      sending.join();
    }
    std::thread sending([&] {
      for (int id = 20; id < 23; ++id) send_text(fds[2], request(id));
    });
    // The third connection's first request still fits; the next two pass the relay's bound.
    EXPECT_EQ(read_until_closed(fds[2], 2), *mcp_error_reply(R"({"id":21})", kMcpAllBusy) + "\n" +
                                                *mcp_error_reply(R"({"id":22})", kMcpAllBusy) + "\n");
    sending.join();
    ASSERT_TRUE(bridge.wait_emitted(7));
    EXPECT_EQ(bridge.relay.held.load(), bridge.held_in_flight());
    // An answer on another connection makes room.
    EXPECT_EQ(send_mcp_reply(bridge.relay, 0, R"({"id":0,"result":{}})", bridge.emitted[0].seq), std::nullopt);
    send_text(fds[2], request(23));
    ASSERT_TRUE(bridge.wait_emitted(8));
    EXPECT_EQ(bridge.emitted.back().line + "\n", request(23));
  }();
  for (int i = 0; i < 3; ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

TEST(McpRelayTest, OnlyAFewLongLinesAreReadAtOnceAndNoneStallsTheOthers) {
  Bridge bridge;
  set_mcp_ready(bridge.relay);
  const std::string head = R"({"id":1,"params":")";
  const std::string part(kMcpShortLine, 'p');
  std::vector<std::thread> servers(kMcpLongLines + 1);
  std::vector<int> fds;
  for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
  auto places = [&] {
    std::lock_guard lock(bridge.relay.long_mutex);
    return bridge.relay.long_lines;
  };
  // Each of the first ones begins a long line and stops in its middle.
  for (int i = 0; i < kMcpLongLines; ++i) send_text(fds[i], head + part);
  for (int i = 0; i < 500 && places() < kMcpLongLines; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(places(), kMcpLongLines);
  // The next one is read up to the short limit, then no further.
  int late = fds[kMcpLongLines];
  std::string rest = head + std::string(size_t{2} << 20, 'q');
  size_t taken = 0;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (int quiet = 0; quiet < 20; ++quiet) {
    ssize_t n = ::send(late, rest.data() + taken, rest.size() - taken, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      taken += size_t(n);
      quiet = 0;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  int buffers[2] = {0, 0};
  socklen_t len = sizeof(int);
  ::getsockopt(late, SOL_SOCKET, SO_SNDBUF, &buffers[0], &len);
  ::getsockopt(late, SOL_SOCKET, SO_RCVBUF, &buffers[1], &len);
  EXPECT_LT(taken, rest.size());
  EXPECT_LE(taken, kMcpShortLine + 8192 + size_t(buffers[0]) + size_t(buffers[1]));
  // One line ends: its place goes to the waiting one, which is read to its end.
  send_text(fds[0], "\"}\n");
  ASSERT_TRUE(bridge.wait_emitted(1));
  EXPECT_EQ(bridge.emitted[0].line.size(), head.size() + part.size() + 2);
  std::thread finishing([&] {
    std::string_view left(rest.data() + taken, rest.size() - taken);
    while (!left.empty()) {
      ssize_t n = ::send(late, left.data(), left.size(), MSG_NOSIGNAL);
      if (n <= 0) return;
      left.remove_prefix(size_t(n));
    }
    send_text(late, "\"}\n");
  });
  ASSERT_TRUE(bridge.wait_emitted(2));
  EXPECT_EQ(bridge.emitted[1].line.size(), rest.size() + 2);
  finishing.join();
  // The lines that stopped in their middle hold their places no longer than their time.
  auto since = std::chrono::steady_clock::now();
  for (int i = 1; i < kMcpLongLines; ++i) {
    bool closed = false;
    while (!closed && std::chrono::steady_clock::now() - since < std::chrono::seconds(kMcpLongLineSeconds + 5)) {
      pollfd p{fds[i], POLLIN, 0};
      closed = ::poll(&p, 1, 100) == 1;
    }
    EXPECT_TRUE(closed) << i;
  }
  EXPECT_EQ(places(), 0);
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

// A long line of white space or byte-order marks alone is dropped with its
// buffer: nothing of it stays with its connection, which holds nothing counted.
TEST(McpRelayTest, LongLinesOfWhiteSpaceKeepNoBuffer) {
  Bridge bridge;
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpLongLines);
  std::vector<int> fds;
  for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
  auto in_use = [] {
    struct mallinfo2 m = ::mallinfo2();
    return m.uordblks + m.hblkhd;
  };
  const size_t size = kMcpLineLimit - 8;
  auto repeated = [&](std::string_view unit) {
    std::string line;
    line.reserve(size + 1);
    while (line.size() + unit.size() <= size) line += unit;
    return line + "\n";
  };
  size_t before = in_use();
  {
    std::vector<std::thread> senders;
    const char* units[] = {" ", "\xEF\xBB\xBF", "\t \r", "\xEF\xBB\xBF "};
    for (int i = 0; i < kMcpLongLines; ++i) {
      senders.push_back(sending(fds[i], repeated(units[i % 4]) + R"({"id":)" + std::to_string(i) + R"(,"method":"ping"})" "\n"));
    }
    for (auto& sender : senders) sender.join();
  }
  ASSERT_TRUE(bridge.wait_emitted(kMcpLongLines, 30));
  size_t after = in_use();
  EXPECT_LT(after, before + (size_t{8} << 20)) << "kept " << (after - before) / 1024 << " KiB";
  EXPECT_EQ(bridge.relay.held.load(), bridge.held_in_flight());
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

// Resident memory in KiB: now, and at its highest since the last `reset_peak_kib`.
size_t status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stoul(line.substr(std::strlen(field)));
  }
  return 0;
}
void reset_peak_kib() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The helper below, as a process of its own so that its heap is fresh, set up
// as the program's: 56 connections that each send a line (16 MiB of white space
// or byte-order marks, or a short one for the reference) and then one that is
// no JSON, all at once. Prints how far resident memory rose at its highest for
// each.
TEST(McpRelayHelper, DISABLED_ManyWhiteSpaceLines) {
  if (!std::getenv("ZEMRO_HELPER_WHITE_SPACE")) GTEST_SKIP() << "run by ManyLongLinesOfWhiteSpaceStayWithinTheReadingBound";
  platform::keep_large_blocks_mapped();
  Bridge bridge;
  set_mcp_ready(bridge.relay);
  const size_t kConnections = 56;
  auto repeated = [](std::string_view unit) {
    std::string line;
    line.reserve(kMcpLineLimit + 1);
    while (line.size() + unit.size() <= kMcpLineLimit) line += unit;
    return line + "\n";
  };
  const std::string units[] = {repeated(" \t"), repeated("\xEF\xBB\xBF")};
  auto run = [&](bool long_lines) {
    std::vector<std::thread> servers(kConnections);
    std::vector<int> fds;
    for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
    size_t before = status_kib("VmRSS:");
    reset_peak_kib();
    std::vector<std::thread> senders;
    std::vector<std::string> answers(kConnections);
    for (size_t i = 0; i < kConnections; ++i) {
      senders.emplace_back([&, i] {
        std::string_view line = long_lines ? std::string_view(units[i % 2]) : std::string_view(" \t\xEF\xBB\xBF\n");
        for (std::string_view rest : {line, std::string_view("no JSON\n")}) {
          while (!rest.empty()) {
            ssize_t n = ::send(fds[i], rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            rest.remove_prefix(size_t(n));
          }
        }
        answers[i] = read_until_closed(fds[i], 1);
      });
    }
    for (auto& sender : senders) sender.join();
    size_t peak = status_kib("VmHWM:");
    // Every line was read to its end, and its connection kept: the relay answered the next.
    for (const auto& answer : answers) EXPECT_NE(answer.find("\"code\":-32700"), std::string::npos) << answer;
    for (size_t i = 0; i < fds.size(); ++i) {
      ::close(fds[i]);
      servers[i].join();
    }
    return peak > before ? peak - before : 0;
  };
  size_t reference = run(false);
  size_t grew = run(true);
  std::printf("rose %zu KiB (short lines %zu KiB)\n", grew, reference);
}

// 56 connections that each send a 16 MiB line of white space or byte-order
// marks keep no more resident at once than reading lines may hold
// (kMcpReadingBound), against the same connections sending short lines, and
// nothing once each line was let go: a freed long buffer is given back to the
// system, not kept by the allocator for its thread.
TEST(McpRelayTest, ManyLongLinesOfWhiteSpaceStayWithinTheReadingBound) {
  const std::string command = "ZEMRO_HELPER_WHITE_SPACE=1 '" + fs::read_symlink("/proc/self/exe").string() +
                              "' --gtest_also_run_disabled_tests --gtest_filter=McpRelayHelper.DISABLED_ManyWhiteSpaceLines 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ASSERT_EQ(::pclose(pipe), 0) << out;
  size_t grew = 0, reference = 0;
  const size_t at = out.find("rose ");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, "rose %zu KiB (short lines %zu KiB)", &grew, &reference), 2) << out;
  // Allowed beside the bound: what the allocator keeps of the small blocks of 56 more connections.
  const size_t slack = size_t{8} << 20;
  EXPECT_LE(grew, reference + (kMcpReadingBound + slack) / 1024) << out;
}

TEST(McpRelayTest, EveryPathGivesBackWhatARequestHolds) {
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";
  const std::string call = R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"x"}})";
  const std::string long_ping = R"({"jsonrpc":"2.0","id":3,"method":"ping","params":")" + std::string(3 << 20, 'l') + "\"}";
  struct Case {
    const char* name;
    // Sends and answers on the connection `fd`; `close` ends it, once.
    std::function<void(Bridge&, int fd, const std::function<void()>& close)> run;
  };
  auto answer = [](Bridge& b, size_t i) { return send_mcp_reply(b.relay, 0, R"({"id":1,"result":{}})", b.emitted.at(i).seq); };
  const std::vector<Case> cases = {
      {"answered by the page",
       [&](Bridge& b, int fd, auto&) {
         set_mcp_ready(b.relay);
         send_text(fd, ping + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         EXPECT_EQ(answer(b, 0), std::nullopt);
         EXPECT_EQ(read_until_closed(fd, 1), "{\"id\":1,\"result\":{}}\n");
       }},
      {"answered empty, which sends nothing",
       [&](Bridge& b, int fd, auto&) {
         set_mcp_ready(b.relay);
         send_text(fd, ping + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         EXPECT_EQ(send_mcp_reply(b.relay, 0, " \n", b.emitted[0].seq), std::nullopt);
         EXPECT_EQ(send_mcp_reply(b.relay, 0, "{\"end\":1}"), std::nullopt);
         EXPECT_EQ(read_until_closed(fd, 1), "{\"end\":1}\n");
       }},
      {"with a byte-order mark, which the page never sees",
       [&](Bridge& b, int fd, auto&) {
         set_mcp_ready(b.relay);
         send_text(fd, "\xEF\xBB\xBF" + ping + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         EXPECT_EQ(b.emitted[0].line, ping);
         EXPECT_EQ(answer(b, 0), std::nullopt);
       }},
      {"waiting for the page when its connection ends",
       [&](Bridge& b, int fd, auto& close) {
         send_text(fd, ping + "\n");
         wait_for([&] { return b.waiting() == 1; });
         close();
         set_mcp_ready(b.relay);
       }},
      {"at the page when its connection ends, answered after",
       [&](Bridge& b, int fd, auto& close) {
         set_mcp_ready(b.relay);
         send_text(fd, ping + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         close();
         EXPECT_GT(b.relay.held.load(), 0u);
         EXPECT_EQ(answer(b, 0), "closed");
       }},
      {"a tool call at a page that reloads",
       [&](Bridge& b, int fd, auto&) {
         set_mcp_ready(b.relay);
         send_text(fd, call + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         withdraw_mcp_page(b.relay);
         set_mcp_ready(b.relay);
         EXPECT_EQ(read_until_closed(fd, 1), *mcp_error_reply(call, kMcpPageReloaded) + "\n");
       }},
      {"at a page that reloads while its connection ends",
       [&](Bridge& b, int fd, auto& close) {
         set_mcp_ready(b.relay);
         send_text(fd, ping + "\n");
         ASSERT_TRUE(b.wait_emitted(1));
         withdraw_mcp_page(b.relay);
         close();
         set_mcp_ready(b.relay);
       }},
      {"half handed to the page in pieces when its connection ends",
       [&](Bridge& b, int fd, auto& close) {
         b.hold_page();
         set_mcp_ready(b.relay);
         auto sender = sending(fd, long_ping + "\n");
         wait_for([&] {
           std::lock_guard lock(b.mutex);
           return b.events.size() == 1;
         });
         sender.join();
         close();
         std::lock_guard lock(b.mutex);
         // The page is told the rest never comes, and has nothing left of it.
         ASSERT_EQ(b.events.size(), 2u);
         EXPECT_EQ(b.events[1]["line"], "");
         EXPECT_EQ(b.events[1]["cut"], true);
         EXPECT_TRUE(b.pieces.empty());
         EXPECT_TRUE(b.emitted.empty());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge bridge;
    std::thread server;
    int fd = registered(bridge, server, kToken + "\n");
    bool closed = false;
    auto close = [&] {
      ::close(fd);
      server.join();
      closed = true;
    };
    c.run(bridge, fd, close);
    if (!closed) close();
    wait_for([&] { return bridge.relay.held.load() == 0; });
    std::lock_guard lock(bridge.relay.backlog_mutex);
    EXPECT_TRUE(bridge.relay.in_flight.empty());
    EXPECT_TRUE(bridge.relay.waiting.empty());
    EXPECT_EQ(bridge.relay.waiting_count, 0u);
  }
}

TEST(McpRelayTest, AllReplyQueuesTogetherAreBoundedAndTheLargestGiveWay) {
  Bridge bridge;
  std::thread servers[4];
  int fds[4];
  for (int i = 0; i < 4; ++i) fds[i] = registered(bridge, servers[i], kToken + "\n");
  // Lines of 64 KiB with their line feed, for three clients that read nothing.
  const std::string reply = R"({"id":1,"result":")" + std::string((64 << 10) - 21, 'r') + "\"}";
  ASSERT_EQ(reply.size() + 1, size_t{64} << 10);
  auto push = [&](uint64_t conn) {
    auto error = send_mcp_reply(bridge.relay, conn, reply);
    EXPECT_LE(bridge.relay.replies->load(), kMcpRepliesTotal);
    return !error;
  };
  // Asks with a line of its own, which a closed connection refuses.
  auto open = [&](uint64_t conn) { return !send_mcp_reply(bridge.relay, conn, "{}"); };
  // 30 MiB and 20 MiB, each under one connection's bound.
  for (int i = 0; i < 480; ++i) ASSERT_TRUE(push(0));
  for (int i = 0; i < 320; ++i) ASSERT_TRUE(push(1));
  size_t before = bridge.relay.replies->load();
  EXPECT_GE(before, size_t{49} << 20);
  // The third fills what is left; past it the connection holding most gives way, and only it.
  int third = 0;
  while (open(0) && third < 400) {
    ASSERT_TRUE(push(2));
    ++third;
  }
  EXPECT_FALSE(open(0));
  EXPECT_TRUE(open(1));
  EXPECT_TRUE(open(2));
  EXPECT_GE(before + size_t(third) * (64 << 10), kMcpRepliesTotal);
  EXPECT_LE(bridge.relay.replies->load(), kMcpRepliesTotal - (size_t{29} << 20));
  EXPECT_EQ(send_mcp_reply(bridge.relay, 0, "{}"), "closed");
  // A client that reads is answered all the while.
  EXPECT_EQ(send_mcp_reply(bridge.relay, 3, R"({"id":"reads"})"), std::nullopt);
  EXPECT_EQ(read_until_closed(fds[3], 1), "{\"id\":\"reads\"}\n");
  // The one given up sees whole lines, then the end.
  std::string got = read_until_closed(fds[0]);
  EXPECT_LT(got.size(), size_t{30} << 20);
  for (size_t at = 0; at < got.size();) {
    std::string line = got.substr(at, got.find('\n', at) + 1 - at);
    ASSERT_TRUE(line == reply + "\n" || line == "{}\n") << at;
    at += line.size();
  }
  for (int i = 0; i < 4; ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
  // What the others held goes once they end.
  wait_for([&] { return bridge.relay.replies->load() == 0; });
}

// At the cap, a new connection closes the one idle longest; one that holds a
// request, at the page or waiting for it, never gives way. Only when every
// connection is busy is the new one answered its first request and closed.
// A connection registered on each of `servers`, in order.
std::vector<int> register_all(Bridge& bridge, std::vector<std::thread>& servers) {
  std::vector<int> fds;
  for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
  return fds;
}

std::string ping_line(const std::string& id) { return R"({"id":")" + id + R"(","method":"ping"})" "\n"; }

size_t newcomers_waiting(Bridge& bridge) {
  std::lock_guard lock(bridge.relay.conns_mutex);
  return bridge.relay.newcomers.size();
}

bool has_place(Bridge& bridge, uint64_t conn) {
  std::lock_guard lock(bridge.relay.conns_mutex);
  return bridge.relay.conns.contains(conn);
}

// The lines of a connection's requests the relay took, at the page or waiting for it.
std::vector<std::string> taken_lines(Bridge& bridge, uint64_t conn) {
  std::vector<std::string> lines;
  {
    std::lock_guard lock(bridge.mutex);
    for (const auto& e : bridge.emitted) {
      if (e.conn == conn) lines.push_back(e.line);
    }
  }
  std::lock_guard lock(bridge.relay.backlog_mutex);
  if (auto it = bridge.relay.waiting.find(conn); it != bridge.relay.waiting.end()) {
    for (const auto& r : it->second) lines.push_back(r.line);
  }
  return lines;
}

// The page's requests of a connection, by seq, with their ids.
std::vector<std::pair<uint64_t, std::string>> at_page(Bridge& bridge, uint64_t conn) {
  std::vector<std::pair<uint64_t, std::string>> out;
  std::lock_guard lock(bridge.mutex);
  for (const auto& e : bridge.emitted) {
    if (e.conn == conn) out.emplace_back(e.seq, shell::Json::parse(e.line)["id"].get<std::string>());
  }
  return out;
}

bool is_quiet(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 0;
}

// At the cap a newcomer waits for a place: the connection placed longest gives
// it once idle, the next in line after a while when that one stays busy, and
// ends with the line that says nothing unanswered was taken. With every place
// busy, newcomers wait their turn in order, and only one past a full waiting
// room is turned away.
TEST(McpRelayTest, AtTheCapNewcomersWaitInTurnForTheIdleConnectionPlacedLongestAndOnlyAFullWaitingRoomTurnsOneAway) {
  Bridge bridge;
  bridge.relay.idle_grace = std::chrono::milliseconds(200);
  bridge.relay.busy_turn = std::chrono::minutes(10);  // no busy one comes due here
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpConnections);
  std::vector<int> fds = register_all(bridge, servers);
  std::this_thread::sleep_for(bridge.relay.idle_grace);
  // The first holds a request at the page; the second's request was answered just now.
  send_text(fds[0], ping_line("held"));
  send_text(fds[1], ping_line("answered"));
  ASSERT_TRUE(bridge.wait_emitted(2));
  for (const auto& e : bridge.emitted) {
    if (e.conn == 1) EXPECT_EQ(send_mcp_reply(bridge.relay, 1, R"({"id":"answered"})", e.seq), std::nullopt);
  }
  EXPECT_EQ(read_until_closed(fds[1], 1), "{\"id\":\"answered\"}\n");
  // The first, busy, keeps its place; newcomers take those of the second and the third; the rest stay.
  std::vector<std::thread> late_servers(2);
  std::vector<int> late;
  for (size_t i = 0; i < late_servers.size(); ++i) {
    late.push_back(bridge.connect(late_servers[i]));
    send_text(late[i], kToken + " panel main\n" + ping_line("late " + std::to_string(i)));
    ASSERT_TRUE(bridge.wait_emitted(3 + i));
    EXPECT_EQ(bridge.emitted.back().line, R"({"id":"late )" + std::to_string(i) + R"(","method":"ping"})");
    EXPECT_EQ(read_until_closed(fds[1 + i]), mcp_gave_way_line() + "\n");
    servers[1 + i].join();
  }
  for (int i : {0, 3, 4, 5}) EXPECT_TRUE(is_quiet(fds[i])) << i;
  {
    std::lock_guard lock(bridge.relay.conns_mutex);
    EXPECT_EQ(bridge.relay.conns.size(), kMcpConnections);
  }
  // Every place busy: newcomers wait, in order, up to the waiting room's size.
  for (size_t i = 0; i < late.size(); ++i) send_mcp_reply(bridge.relay, kMcpConnections + i, "", bridge.emitted[2 + i].seq);
  for (size_t i = 1; i < fds.size(); ++i) {
    if (i != 1 && i != 2) send_text(fds[i], ping_line("busy " + std::to_string(i)));
  }
  for (int fd : late) send_text(fd, ping_line("busy"));
  wait_for([&] {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    return bridge.relay.in_flight.size() + bridge.relay.waiting_count == kMcpConnections;
  });
  std::vector<std::thread> waiting_servers(kMcpWaitingConnections);
  std::vector<int> waiting;
  for (size_t i = 0; i < waiting_servers.size(); ++i) {
    waiting.push_back(bridge.connect(waiting_servers[i]));
    send_text(waiting.back(), kToken + " panel main\n" + ping_line("waiting " + std::to_string(i)));
    wait_for([&] { return newcomers_waiting(bridge) == i + 1; });
  }
  std::thread refused_server;
  int refused = bridge.connect(refused_server);
  send_text(refused, kToken + " panel main\n" + R"({"jsonrpc":"2.0","id":"refused","method":"initialize"})" "\n");
  EXPECT_EQ(read_until_closed(refused), *mcp_error_reply(R"({"id":"refused"})", kMcpTooManyConnections) + "\n");
  refused_server.join();
  ::close(refused);
  const uint64_t first_waiter = kMcpConnections + 2;
  EXPECT_FALSE(has_place(bridge, first_waiter));
  // A place that frees goes to the newcomer waiting longest, whose lines are read only now.
  for (uint64_t i : {4, 5}) {
    ::close(fds[i]);
    servers[i].join();
    uint64_t conn = first_waiter + i - 4;
    wait_for([&] { return taken_lines(bridge, conn).size() == 1; });
    EXPECT_EQ(taken_lines(bridge, conn), std::vector<std::string>{R"({"id":"waiting )" + std::to_string(i - 4) + R"(","method":"ping"})"});
    EXPECT_FALSE(has_place(bridge, conn + 1));
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i == 1 || i == 2 || i == 4 || i == 5) continue;
    ::close(fds[i]);
    servers[i].join();
  }
  for (size_t i = 0; i < late.size(); ++i) {
    ::close(late[i]);
    late_servers[i].join();
  }
  // Every newcomer got its place in the end.
  for (size_t i = 0; i < waiting.size(); ++i) {
    wait_for([&] { return taken_lines(bridge, first_waiter + i).size() == 1; });
    ::close(waiting[i]);
    waiting_servers[i].join();
  }
  wait_for([&] { return bridge.relay.held.load() == bridge.held_in_flight(); });
}

// Connections that are never idle keep no newcomer out: once the newcomer has
// waited its while, a connection busy for its turn gives way, the first to come
// due. It hands the page nothing more, its requests still waiting are
// dropped, the page's answers still come, and then the line that says nothing
// else it sent was taken.
TEST(McpRelayTest, ConnectionsNeverIdleGiveANewcomerAPlaceWithinTheirTurn) {
  Bridge bridge;
  bridge.relay.idle_grace = std::chrono::milliseconds(100);
  bridge.relay.busy_turn = std::chrono::milliseconds(1500);
  bridge.relay.busy_wait = std::chrono::milliseconds(500);
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpConnections);
  std::vector<int> fds = register_all(bridge, servers);
  // Each holds a request, at the page or waiting for it; the sixth holds three, and came first, after a rest.
  const uint64_t most = 5;
  std::this_thread::sleep_for(bridge.relay.idle_grace);
  send_text(fds[most], ping_line("most 0") + ping_line("most 1") + ping_line("most 2"));
  wait_for([&] { return taken_lines(bridge, most).size() == 3; });
  std::this_thread::sleep_for(bridge.relay.idle_grace);
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i != most) send_text(fds[i], ping_line("busy " + std::to_string(i)));
  }
  wait_for([&] {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    return bridge.relay.in_flight.size() + bridge.relay.waiting_count == kMcpConnections + 2;
  });
  auto arrived = std::chrono::steady_clock::now();
  std::thread newcomer_server;
  int newcomer = bridge.connect(newcomer_server);
  send_text(newcomer, kToken + " panel main\n" + ping_line("newcomer"));
  wait_for([&] { return has_place(bridge, kMcpConnections); });
  auto waited = std::chrono::steady_clock::now() - arrived;
  EXPECT_GE(waited, bridge.relay.busy_wait);
  EXPECT_LE(waited, bridge.relay.busy_turn + std::chrono::seconds(1));
  // The one holding most gave way: what waited is dropped, what the page holds is answered, then the last line.
  wait_for([&] {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    return !bridge.relay.waiting.contains(most);
  });
  EXPECT_TRUE(is_quiet(fds[most]));
  std::string expected;
  for (const auto& [seq, id] : at_page(bridge, most)) {
    EXPECT_EQ(send_mcp_reply(bridge.relay, most, R"({"id":")" + id + R"("})", seq), std::nullopt);
    expected += R"({"id":")" + id + R"("})" "\n";
  }
  EXPECT_EQ(read_until_closed(fds[most]), expected + mcp_gave_way_line() + "\n");
  servers[most].join();
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i != most) {
      EXPECT_TRUE(is_quiet(fds[i])) << i;
    }
  }
  for (size_t i = 0; i < fds.size(); ++i) {
    if (i == most) continue;
    ::close(fds[i]);
    servers[i].join();
  }
  EXPECT_EQ(taken_lines(bridge, kMcpConnections), std::vector<std::string>{R"({"id":"newcomer","method":"ping"})"});
  ::close(newcomer);
  newcomer_server.join();
}

// Connections active only a moment at a time, each time sooner than they would
// rest (a line the relay answers itself), are busy for their turn all the same:
// seen idle between two lines, they still come due, and the newcomer has a
// place within their turn.
TEST(McpRelayTest, ConnectionsActiveAMomentAtATimeGiveANewcomerAPlaceWithinTheirTurn) {
  Bridge bridge;
  bridge.relay.idle_grace = std::chrono::milliseconds(400);
  bridge.relay.busy_turn = std::chrono::milliseconds(1500);
  bridge.relay.busy_wait = std::chrono::milliseconds(500);
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpConnections);
  std::vector<int> fds = register_all(bridge, servers);
  std::atomic<bool> done = false;
  std::thread flicker([&] {
    for (int round = 0; round < 100 && !done; ++round) {
      for (int fd : fds) ::send(fd, "not json\n", 9, MSG_NOSIGNAL);
      std::this_thread::sleep_for(bridge.relay.idle_grace / 4);
    }
  });
  std::this_thread::sleep_for(bridge.relay.idle_grace);
  auto arrived = std::chrono::steady_clock::now();
  std::thread newcomer_server;
  int newcomer = bridge.connect(newcomer_server);
  send_text(newcomer, kToken + " panel main\n" + ping_line("newcomer"));
  wait_for([&] { return has_place(bridge, kMcpConnections); });
  auto waited = std::chrono::steady_clock::now() - arrived;
  EXPECT_LE(waited, bridge.relay.busy_turn + std::chrono::seconds(1));
  wait_for([&] { return !taken_lines(bridge, kMcpConnections).empty(); });
  EXPECT_EQ(taken_lines(bridge, kMcpConnections), std::vector<std::string>{R"({"id":"newcomer","method":"ping"})"});
  done = true;
  flicker.join();
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
  ::close(newcomer);
  newcomer_server.join();
}

// Places turn over in the order they were taken, whether a connection rests or
// never does: while a newcomer waits, the one placed longest gives way at its
// next request though it never rested (the request never reaches the page, what
// the page holds is answered, then the line that says so), while a younger one
// that rested keeps its place, and so does the newcomer once placed, when the
// next one comes.
TEST(McpRelayTest, TheConnectionPlacedLongestGivesWayAtItsNextRequestAndARestedYoungerOneKeepsItsPlace) {
  Bridge bridge;
  bridge.relay.idle_grace = std::chrono::milliseconds(300);
  bridge.relay.busy_turn = std::chrono::minutes(10);  // no busy one comes due here
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpConnections);
  std::vector<int> fds = register_all(bridge, servers);
  const size_t youngest = kMcpConnections - 1;
  // The first two, to give way in turn, hold theirs at the page; all but the youngest hold one.
  for (size_t i = 0; i < youngest; ++i) {
    send_text(fds[i], ping_line("busy " + std::to_string(i)));
    if (i == 1) ASSERT_TRUE(bridge.wait_emitted(2));
  }
  wait_for([&] {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    return bridge.relay.in_flight.size() + bridge.relay.waiting_count == youngest;
  });
  std::this_thread::sleep_for(bridge.relay.idle_grace);  // the youngest has rested
  std::vector<std::thread> newcomer_servers(2);
  std::vector<int> newcomers;
  for (size_t n = 0; n < newcomer_servers.size(); ++n) {
    newcomers.push_back(bridge.connect(newcomer_servers[n]));
    send_text(newcomers[n], kToken + " panel main\n");
    wait_for([&] { return newcomers_waiting(bridge) == 1; });
    // The one placed longest of those still there sends its next request at once, busy all along.
    send_text(fds[n], ping_line("next " + std::to_string(n)));
    const uint64_t placed = kMcpConnections + n;
    wait_for([&] { return has_place(bridge, placed); });
    EXPECT_EQ(taken_lines(bridge, n), std::vector<std::string>{R"({"id":"busy )" + std::to_string(n) + R"(","method":"ping"})"});
    for (const auto& [seq, id] : at_page(bridge, n)) send_mcp_reply(bridge.relay, n, R"({"id":")" + id + R"("})", seq);
    EXPECT_EQ(read_until_closed(fds[n]), R"({"id":"busy )" + std::to_string(n) + R"("})" "\n" + mcp_gave_way_line() + "\n");
    servers[n].join();
    // The younger ones keep their places, and what they send goes to the page.
    std::vector<std::pair<int, uint64_t>> younger{{fds[youngest], youngest}};
    if (n > 0) younger.emplace_back(newcomers[n - 1], placed - 1);
    for (const auto& [fd, conn] : younger) {
      size_t before = taken_lines(bridge, conn).size();
      send_text(fd, ping_line("after a rest " + std::to_string(n)));
      wait_for([&] { return taken_lines(bridge, conn).size() == before + 1; });
      EXPECT_TRUE(has_place(bridge, conn)) << conn;
      EXPECT_TRUE(is_quiet(fd)) << conn;
    }
  }
  for (size_t i = newcomers.size(); i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
  for (size_t n = 0; n < newcomers.size(); ++n) {
    ::close(newcomers[n]);
    newcomer_servers[n].join();
  }
}

// A page that reloads while a connection gives way: the tool call the old page
// took is refused as one that may have acted, and that refusal goes out before
// the line that says nothing unanswered was taken, however long handing the new
// page what waited takes; else the client would send the call again.
TEST(McpRelayTest, ACallRefusedOnAReloadGoesOutBeforeTheGaveWayLine) {
  Bridge bridge;
  bridge.relay.idle_grace = std::chrono::milliseconds(100);
  bridge.relay.busy_turn = std::chrono::milliseconds(1000);
  bridge.relay.busy_wait = std::chrono::milliseconds(300);
  set_mcp_ready(bridge.relay);
  std::vector<std::thread> servers(kMcpConnections);
  std::vector<int> fds = register_all(bridge, servers);
  std::this_thread::sleep_for(bridge.relay.idle_grace);  // each busy from its first request on
  const std::string call = R"({"jsonrpc":"2.0","id":"c","method":"tools/call","params":{"name":"x"}})";
  send_text(fds[0], call + "\n");
  ASSERT_TRUE(bridge.wait_emitted(1));
  for (size_t i = 1; i < fds.size(); ++i) send_text(fds[i], ping_line("busy " + std::to_string(i)));
  wait_for([&] {
    std::lock_guard lock(bridge.relay.backlog_mutex);
    return bridge.relay.in_flight.size() + bridge.relay.waiting_count == kMcpConnections;
  });
  withdraw_mcp_page(bridge.relay);
  // The first, busy longest and holding most, gives way to the newcomer, its call at the gone page.
  send_text(fds[0], ping_line("more"));
  wait_for([&] { return taken_lines(bridge, 0).size() == 2; });
  std::thread newcomer_server;
  int newcomer = bridge.connect(newcomer_server);
  send_text(newcomer, kToken + " panel main\n" + ping_line("newcomer"));
  wait_for([&] { return has_place(bridge, kMcpConnections) && taken_lines(bridge, 0).size() == 1; });
  EXPECT_TRUE(is_quiet(fds[0]));
  bridge.next_emit_ms = 300;
  set_mcp_ready(bridge.relay);
  EXPECT_EQ(read_until_closed(fds[0]), *mcp_error_reply(call, kMcpPageReloaded) + "\n" + mcp_gave_way_line() + "\n");
  EXPECT_EQ(taken_lines(bridge, 0), std::vector<std::string>{call});
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
  ::close(newcomer);
  newcomer_server.join();
}

TEST(McpRelayTest, ALongLinePlaceIsHeldForItsTimeHoweverTheLineTricklesAndTheWaitForOneEnds) {
  Bridge bridge;
  bridge.relay.long_line_time = std::chrono::milliseconds(1000);
  set_mcp_ready(bridge.relay);
  auto head = [](int id) { return R"({"id":)" + std::to_string(id) + R"(,"params":")" + std::string(kMcpShortLine, 'p'); };
  auto places = [&] {
    std::lock_guard lock(bridge.relay.long_mutex);
    return bridge.relay.long_lines;
  };
  // Holders that send a byte every 50 ms: each is answered with its id and closed at its time.
  {
    std::vector<std::thread> servers(kMcpLongLines);
    std::vector<int> fds;
    for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
    for (int i = 0; i < kMcpLongLines; ++i) send_text(fds[i], head(i));
    std::atomic<bool> trickling{true};
    std::thread trickle([&] {
      while (trickling) {
        for (int fd : fds) ::send(fd, "t", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    });
    auto since = std::chrono::steady_clock::now();
    for (int i = 0; i < kMcpLongLines; ++i) {
      EXPECT_EQ(read_until_closed(fds[i]), *mcp_error_reply("{\"id\":" + std::to_string(i) + "}", kMcpLineTooSlow) + "\n");
    }
    EXPECT_GE(std::chrono::steady_clock::now() - since, std::chrono::milliseconds(900));
    trickling = false;
    trickle.join();
    for (size_t i = 0; i < fds.size(); ++i) {
      ::close(fds[i]);
      servers[i].join();
    }
    EXPECT_EQ(places(), 0);
  }
  // While every place stays taken, a line waits for one its time, is answered with its id and passed over.
  {
    {
      std::lock_guard lock(bridge.relay.long_mutex);
      bridge.relay.long_lines = kMcpLongLines;
    }
    std::thread server;
    int fd = registered(bridge, server, kToken + "\n");
    // Its id where the SDK writes it, last, is read too.
    auto sender = sending(fd, head(7) + std::string(size_t{2} << 20, 'q') + "\"}\n" + R"({"params":")" +
                                  std::string(size_t{2} << 20, 'r') + R"(","id":"last"})" + "\n" +
                                  R"({"id":8,"method":"ping"})" "\n");
    EXPECT_EQ(read_until_closed(fd, 2), *mcp_error_reply(R"({"id":7})", kMcpLongLinesBusy) + "\n" +
                                            *mcp_error_reply(R"({"id":"last"})", kMcpLongLinesBusy) + "\n");
    ASSERT_TRUE(bridge.wait_emitted(1));
    EXPECT_EQ(bridge.emitted[0].line, R"({"id":8,"method":"ping"})");
    sender.join();
    // A response passed over is answered by nobody, a number id is repeated as sent, and a
    // batch, whose members' ids are not read, ends its connection.
    auto sender2 = sending(fd, R"({"jsonrpc":"2.0","result":{"t":")" + std::string(size_t{1} << 20, 'r') +
                                   R"("},"id":"response"})" "\n" + R"({"params":")" + std::string(size_t{1} << 20, 'n') +
                                   R"(","id":9007199254740993})" "\n" + R"([{"jsonrpc":"2.0","id":"member","method":"ping","params":")" +
                                   std::string(size_t{1} << 20, 'b') + R"("}])" "\n" + R"({"id":9,"method":"ping"})" "\n");
    EXPECT_EQ(read_until_closed(fd), mcp_error_json(-32000, kMcpLongLinesBusy, nullptr, "9007199254740993") + "\n");
    sender2.join();
    EXPECT_EQ(bridge.emitted.size(), 1u);
    {
      std::lock_guard lock(bridge.relay.long_mutex);
      bridge.relay.long_lines = 0;
    }
    ::close(fd);
    server.join();
  }
}

TEST(McpRelayTest, OneConnectionsRequestsAreCappedAndTheirPiecesServedInTurnWithOthers) {
  Bridge bridge;
  std::thread servers[3];
  int fds[3];
  for (int i = 0; i < 3; ++i) fds[i] = registered(bridge, servers[i], kToken + "\n");
  set_mcp_ready(bridge.relay);
  // Past kMcpConnectionRequests at once, a request is answered at once.
  std::string pings;
  for (size_t id = 0; id < kMcpConnectionRequests + 2; ++id) pings += R"({"id":)" + std::to_string(id) + R"(,"method":"ping"})" "\n";
  send_text(fds[0], pings);
  EXPECT_EQ(read_until_closed(fds[0], 2),
            *mcp_error_reply("{\"id\":" + std::to_string(kMcpConnectionRequests) + "}", kMcpTooMuchWaiting) + "\n" +
                *mcp_error_reply("{\"id\":" + std::to_string(kMcpConnectionRequests + 1) + "}", kMcpTooMuchWaiting) + "\n");
  // The page is handed a few of them at a time, the next as each is answered.
  ASSERT_TRUE(bridge.wait_emitted(kMcpPageRequestsEach));
  for (size_t answered = 0; answered < kMcpConnectionRequests; ++answered) {
    const size_t handed = std::min(answered + kMcpPageRequestsEach, kMcpConnectionRequests + 1);
    ASSERT_TRUE(bridge.wait_emitted(handed));
    EXPECT_EQ(bridge.emitted.size(), handed);
    EXPECT_EQ(send_mcp_reply(bridge.relay, 0, "{}", bridge.emitted[answered].seq), std::nullopt);
    // One answered: the connection is heard again.
    if (answered == 0) send_text(fds[0], R"({"id":"again","method":"ping"})" "\n");
  }
  ASSERT_TRUE(bridge.wait_emitted(kMcpConnectionRequests + 1));
  EXPECT_EQ(bridge.emitted.back().line, R"({"id":"again","method":"ping"})");

  // Three requests of 2.5 MiB on one connection go in pieces; a ping on another is not kept behind them.
  size_t before = bridge.events.size();
  bridge.hold_page();
  const std::string big = R"({"id":"big","method":"ping","params":")" + std::string((5 << 20) / 2, 'b') + "\"}";
  auto sender = sending(fds[1], big + "\n" + big + "\n" + big + "\n");
  wait_for([&] {
    std::lock_guard lock(bridge.mutex);
    return bridge.events.size() == before + 1;
  });
  send_text(fds[2], R"({"id":"other","method":"ping"})" "\n");
  wait_for([&] { return bridge.waiting() == 4; });
  bridge.run_page();
  ASSERT_TRUE(bridge.wait_emitted(kMcpConnectionRequests + 5, 30));
  sender.join();
  std::lock_guard lock(bridge.mutex);
  std::vector<std::string> order;
  for (size_t i = before; i < bridge.events.size(); ++i) {
    const auto& e = bridge.events[i];
    EXPECT_LE(e["line"].get<std::string>().size(), kMcpPiece);
    order.push_back(e["conn"] == 2 ? "other" : e.value("more", false) ? "piece" : "end");
  }
  // The other connection, new to the turns, goes before the next piece.
  EXPECT_EQ(order, (std::vector<std::string>{"piece", "other", "piece", "end", "piece", "piece", "end", "piece", "piece", "end"}));
  for (size_t i = kMcpConnectionRequests + 1; i < bridge.emitted.size(); ++i) {
    if (bridge.emitted[i].conn == 1) EXPECT_EQ(bridge.emitted[i].line, big);
  }
  for (int i = 0; i < 3; ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

// What all connections have at the page is bounded, and each connection's
// share of it: the rest wait their turn, so a newcomer's request goes in after
// one turn of the connections already waiting, not after all they sent.
TEST(McpRelayTest, ThePageHoldsAFewRequestsOfEachConnectionAndNewcomersGoInTurn) {
  Bridge bridge;
  const size_t busy = kMcpPageRequests / kMcpPageRequestsEach + 1;
  std::vector<std::thread> servers(busy + 1);
  std::vector<int> fds;
  for (auto& server : servers) fds.push_back(registered(bridge, server, kToken + "\n"));
  set_mcp_ready(bridge.relay);
  // One connection after another, each twice its share.
  for (size_t c = 0; c < busy; ++c) {
    std::string lines;
    for (size_t k = 0; k < 2 * kMcpPageRequestsEach; ++k) {
      lines += R"({"id":")" + std::to_string(c) + "." + std::to_string(k) + R"(","method":"tools/list"})" "\n";
    }
    send_text(fds[c], lines);
    size_t handed = std::min((c + 1) * kMcpPageRequestsEach, kMcpPageRequests);
    wait_for([&] { return bridge.waiting() == (c + 1) * 2 * kMcpPageRequestsEach - handed; });
  }
  ASSERT_TRUE(bridge.wait_emitted(kMcpPageRequests));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto per_connection = [&] {
    std::lock_guard lock(bridge.mutex);
    std::map<uint64_t, size_t> out;
    for (const auto& e : bridge.emitted) ++out[e.conn];
    return out;
  };
  {
    std::lock_guard lock(bridge.mutex);
    EXPECT_EQ(bridge.emitted.size(), kMcpPageRequests);
  }
  for (const auto& [conn, count] : per_connection()) EXPECT_LE(count, kMcpPageRequestsEach) << conn;
  // A newcomer waits behind the one connection whose turn it has not had yet.
  const uint64_t newcomer = busy;
  send_text(fds[newcomer], R"({"id":"new","method":"ping"})" "\n");
  wait_for([&] { return bridge.waiting() == busy * 2 * kMcpPageRequestsEach - kMcpPageRequests + 1; });
  auto emitted = [&](size_t i) {
    std::lock_guard lock(bridge.mutex);
    return bridge.emitted[i];
  };
  for (size_t answered = 0; answered < 2; ++answered) {
    Emitted e = emitted(answered);
    EXPECT_EQ(send_mcp_reply(bridge.relay, e.conn, "{}", e.seq), std::nullopt);
    ASSERT_TRUE(bridge.wait_emitted(kMcpPageRequests + answered + 1));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  {
    std::lock_guard lock(bridge.mutex);
    ASSERT_EQ(bridge.emitted.size(), kMcpPageRequests + 2);
    EXPECT_EQ(bridge.emitted[kMcpPageRequests].conn, busy - 1);
    EXPECT_EQ(bridge.emitted[kMcpPageRequests + 1].conn, newcomer);
  }
  // Answering everything lets every request through, once.
  for (size_t answered = 2; answered < busy * 2 * kMcpPageRequestsEach + 1; ++answered) {
    ASSERT_TRUE(bridge.wait_emitted(answered + 1));
    Emitted e = emitted(answered);
    EXPECT_EQ(send_mcp_reply(bridge.relay, e.conn, "{}", e.seq), std::nullopt);
  }
  EXPECT_EQ(bridge.emitted.size(), busy * 2 * kMcpPageRequestsEach + 1);
  wait_for([&] { return bridge.relay.held.load() == 0; });
  for (size_t i = 0; i < fds.size(); ++i) {
    ::close(fds[i]);
    servers[i].join();
  }
}

TEST(McpHandshakes, SilentConnectionsNeverKeepABridgeOut) {
  struct Case {
    int silent;
    int closed_at_once;  // the oldest, to make room
  };
  for (const auto& c : std::vector<Case>{{10, 0}, {40, 40 + 1 - kMcpPendingHandshakes}}) {
    SCOPED_TRACE(c.silent);
    auto relay = std::make_shared<McpRelay>();
    uint16_t port = 0;
    int listener = testing_net::loopback_listener(port, 128);
    ASSERT_GE(listener, 0);
    std::thread acceptor(accept_mcp_connections, relay, listener, kToken);
    auto dial = [&] {
      int fd = testing_net::loopback_connection(port);
      EXPECT_GE(fd, 0);
      return fd;
    };
    auto started = std::chrono::steady_clock::now();
    std::vector<int> silent;
    for (int i = 0; i < c.silent; ++i) silent.push_back(dial());
    int bridge = dial();
    send_text(bridge, kToken + " panel main\n");
    // Let in at once, not once the silent ones time out after 5 s.
    bool in = false;
    while (!in && std::chrono::steady_clock::now() - started < std::chrono::seconds(4)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      std::lock_guard lock(relay->conns_mutex);
      in = relay->conns.size() == 1;
    }
    EXPECT_TRUE(in);
    auto closed = [&] {
      int n = 0;
      for (int fd : silent) {
        pollfd p{fd, POLLIN, 0};
        n += ::poll(&p, 1, 0) == 1;
      }
      return n;
    };
    // The oldest went first.
    for (int i = 0; i < 200 && closed() < c.closed_at_once; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(closed(), c.closed_at_once);
    for (int i = 0; i < c.closed_at_once; ++i) {
      pollfd p{silent[i], POLLIN, 0};
      EXPECT_EQ(::poll(&p, 1, 0), 1) << i;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(4500));
    for (int fd : silent) ::close(fd);
    ::close(bridge);
    ::shutdown(listener, SHUT_RDWR);
    acceptor.join();
    ::close(listener);
  }
}

// A burst past the bound while the program is slow to take first lines on:
// connections whose token line is in are not silent, and none is closed.
TEST(McpHandshakes, ABurstWhoseTokenLinesAreInIsNeverClosedUnheard) {
  auto relay = std::make_shared<McpRelay>();
  uint16_t port = 0;
  int listener = testing_net::loopback_listener(port, 128);
  ASSERT_GE(listener, 0);
  std::thread acceptor(accept_mcp_connections, relay, listener, kToken);
  std::vector<int> burst;
  {
    // Their threads read the token line, then wait to take a place.
    std::unique_lock slow(relay->conns_mutex);
    for (int i = 0; i < kMcpPendingHandshakes + 8; ++i) {
      burst.push_back(testing_net::loopback_connection(port));
      ASSERT_GE(burst.back(), 0);
      send_text(burst.back(), kToken + " panel main\n" + ping_line(std::to_string(i)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(relay->conns_mutex);
    if (relay->conns.size() == burst.size()) break;
  }
  for (size_t i = 0; i < burst.size(); ++i) EXPECT_TRUE(is_quiet(burst[i])) << i;
  {
    std::lock_guard lock(relay->conns_mutex);
    EXPECT_EQ(relay->conns.size(), burst.size());
  }
  for (int fd : burst) ::close(fd);
  ::shutdown(listener, SHUT_RDWR);
  acceptor.join();
  ::close(listener);
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::lock_guard lock(relay->conns_mutex);
    if (relay->conns.empty()) break;
  }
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
