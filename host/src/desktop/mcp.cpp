#include "desktop/mcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "desktop/agent.h"
#include "shell/file_read.h"
#include "shell/random_token.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

constexpr size_t kReadBuffer = 8192;
constexpr size_t kFirstLineLimit = 256;

std::mutex g_written_mutex;
std::optional<std::pair<fs::path, std::string>> g_written;  // this run's file and its bytes

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trailing white space: ASCII, plus the multi-byte Unicode spaces (U+0085, U+00A0,
// U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
std::string_view trim_end(std::string_view s) {
  for (;;) {
    if (!s.empty() && is_space(static_cast<unsigned char>(s.back()))) {
      s.remove_suffix(1);
      continue;
    }
    auto ends = [&](std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; };
    static const char* const kWide[] = {"\xc2\x85", "\xc2\xa0", "\xe1\x9a\x80", "\xe2\x80\xa8", "\xe2\x80\xa9",
                                        "\xe2\x80\xaf", "\xe2\x81\x9f", "\xe3\x80\x80"};
    bool cut = false;
    for (const char* w : kWide) {
      if (ends(w)) {
        s.remove_suffix(std::strlen(w));
        cut = true;
        break;
      }
    }
    if (!cut && s.size() >= 3 && s[s.size() - 3] == '\xe2' && s[s.size() - 2] == '\x80' &&
        static_cast<unsigned char>(s.back()) >= 0x80 && static_cast<unsigned char>(s.back()) <= 0x8a) {
      s.remove_suffix(3);
      cut = true;
    }
    if (!cut) return s;
  }
}

bool is_window_label(std::string_view s) {
  if (s == "main") return true;
  if (s.size() <= 4 || s.substr(0, 4) != "win-") return false;
  for (char c : s.substr(4)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads lines through one buffer, so bytes that came with the first line stay.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // One line without its line feed; false at the end of input or on a read error.
  // With a limit, the line is cut there and `ended` says whether a line feed was met.
  bool next(std::string& line, size_t limit = 0) {
    line.clear();
    for (;;) {
      while (pos_ < len_) {
        char c = buf_[pos_++];
        if (c == '\n') return true;
        line.push_back(c);
        if (limit && line.size() >= limit) return true;
      }
      ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return !line.empty() && n == 0;
      pos_ = 0;
      len_ = static_cast<size_t>(n);
    }
  }

 private:
  int fd_;
  char buf_[kReadBuffer];
  size_t pos_ = 0;
  size_t len_ = 0;
};

void set_timeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_nodelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

shell::Json parse_line(std::string_view line) { return shell::Json::parse(line, nullptr, false); }

// A response answers a request and asks nothing itself.
bool is_response(const shell::Json& m) { return !m.contains("method") && (m.contains("result") || m.contains("error")); }

// Hands a request to the page and, when it carries an id the page will answer,
// keeps it as in flight. Called with `backlog_mutex` held.
void hand_over(McpRelay& relay, const McpRequest& request) {
  shell::Json m = parse_line(request.line);
  if (!m.is_discarded() && m.is_object() && m.contains("id") && !is_response(m)) {
    bool call = m.contains("method") && m["method"] == "tools/call";
    relay.in_flight.push_back({request, m["id"].dump(-1, ' ', false, shell::Json::error_handler_t::replace), call,
                               relay.page});
  }
  if (relay.emit) relay.emit(request);
}

// Forgets the request a response line answers. Ids are compared as JSON values,
// since the page writes back what it parsed (1.0 comes back as 1). False when
// the line answers a request that is no longer in flight.
bool settle(McpRelay& relay, uint64_t conn, std::string_view line) {
  shell::Json m = parse_line(line);
  if (m.is_discarded() || !m.is_object() || !m.contains("id") || !is_response(m)) return true;
  std::lock_guard lock(relay.backlog_mutex);
  auto it = std::find_if(relay.in_flight.begin(), relay.in_flight.end(), [&](const McpInFlight& f) {
    return f.request.conn == conn && parse_line(f.id) == m["id"];
  });
  if (it == relay.in_flight.end()) return false;
  relay.in_flight.erase(it);
  return true;
}

}  // namespace

bool send_whole(int socket, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(socket, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

shell::Json mcp_request_json(const McpRequest& request) {
  shell::Json out = {{"conn", request.conn}, {"line", request.line}, {"panel", request.panel}};
  if (request.window) out["window"] = *request.window;
  if (request.chat) out["chat"] = *request.chat;
  return out;
}

FirstLine parse_first_line(std::string_view line) {
  line = trim_end(line);
  FirstLine out;
  size_t first = line.find(' ');
  if (first != std::string_view::npos) {
    std::string_view rest = line.substr(first + 1);
    size_t second = rest.find(' ');
    std::string_view part2 = rest.substr(0, second);
    if (part2 == "panel") {
      if (second == std::string_view::npos) {
        out.token = std::string(line.substr(0, first));
        out.panel = true;
        return out;
      }
      std::string_view part3 = rest.substr(second + 1);
      if (is_window_label(part3)) {
        out.token = std::string(line.substr(0, first));
        out.panel = true;
        out.window = std::string(part3);
        return out;
      }
    }
  }
  out.token = std::string(line);
  return out;
}

std::optional<std::string> mcp_error_reply(std::string_view line, std::string_view message) {
  shell::Json request = shell::Json::parse(line, nullptr, false);
  if (request.is_discarded() || !request.is_object() || !request.contains("id")) return std::nullopt;
  shell::Json reply = {{"error", {{"code", -32000}, {"message", std::string(message)}}},
                       {"id", request["id"]},
                       {"jsonrpc", "2.0"}};
  return reply.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

std::string endpoint_json(const Endpoint& endpoint) {
  return "{\"port\":" + std::to_string(endpoint.port) + ",\"token\":" + shell::Json(endpoint.token).dump() + "}";
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  if (!is_nul_free_utf8(text)) return std::nullopt;
  // A repeated member is refused, which the parser's own object would hide.
  int ports = 0, tokens = 0;
  shell::Json::parser_callback_t count = [&](int depth, shell::Json::parse_event_t event, shell::Json& value) {
    if (event == shell::Json::parse_event_t::key && depth == 1) {
      if (value == "port") ++ports;
      if (value == "token") ++tokens;
    }
    return true;
  };
  shell::Json record = shell::Json::parse(text, count, false);
  if (record.is_discarded() || !record.is_object() || ports != 1 || tokens != 1) return std::nullopt;
  const auto& port = record["port"];
  const auto& token = record["token"];
  if (!port.is_number_unsigned() || port.get<uint64_t>() > 65535 || !token.is_string()) return std::nullopt;
  return Endpoint{static_cast<uint16_t>(port.get<uint64_t>()), token.get<std::string>()};
}

std::optional<std::string> write_endpoint_file(const fs::path& path, const Endpoint& endpoint) {
  std::string text = endpoint_json(endpoint);
  std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // created 0600
  if (fd < 0) return std::string(std::strerror(errno));
  auto fail = [&](int err) {
    ::close(fd);
    ::unlink(temp.c_str());
    return std::optional<std::string>(std::strerror(err));
  };
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno);
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd) != 0) return fail(errno);
  ::close(fd);
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(temp.c_str());
    return std::string(std::strerror(err));
  }
  return std::nullopt;
}

void serve_mcp_connection(McpRelay& relay, int socket, const std::string& token, std::atomic<int>* handshakes) {
  int reading = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (reading < 0) {
    if (handshakes) handshakes->fetch_sub(1);
    ::close(socket);
    return;
  }
  set_nodelay(socket);
  set_timeout(reading, SO_RCVTIMEO, 5);
  LineReader reader(reading);
  std::string first;
  FirstLine declared;
  bool accepted = reader.next(first, kFirstLineLimit) && is_nul_free_utf8(first);
  if (accepted) {
    declared = parse_first_line(first);
    accepted = tokens_equal(declared.token, token);
  }
  if (handshakes) handshakes->fetch_sub(1);
  if (!accepted) {
    ::close(reading);
    ::close(socket);
    return;
  }
  set_timeout(reading, SO_RCVTIMEO, 0);
  set_timeout(socket, SO_SNDTIMEO, 10);

  std::optional<std::string> chat;
  if (declared.window && relay.window_chat) chat = relay.window_chat(*declared.window);

  uint64_t conn = relay.next_conn.fetch_add(1);
  {
    std::lock_guard lock(relay.conns_mutex);
    relay.conns[conn] = socket;
  }

  std::string line;
  while (reader.next(line) && is_nul_free_utf8(line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (trim_end(line).empty()) continue;
    McpRequest request{conn, line, declared.panel, declared.window, chat};
    bool refused = false;
    {
      std::lock_guard lock(relay.backlog_mutex);
      if (relay.ready) {
        hand_over(relay, request);
      } else if (relay.queue.size() >= kMcpQueueLimit) {
        refused = true;
      } else {
        relay.queue.push_back(std::move(request));
      }
    }
    if (refused) {
      if (auto reply = mcp_error_reply(line, kMcpStillStarting)) send_mcp_reply(relay, conn, *reply);
    }
  }

  ::close(reading);
  {
    std::lock_guard lock(relay.conns_mutex);
    relay.conns.erase(conn);
  }
  ::close(socket);
  std::lock_guard lock(relay.backlog_mutex);
  std::erase_if(relay.queue, [conn](const McpRequest& r) { return r.conn == conn; });
  std::erase_if(relay.in_flight, [conn](const McpInFlight& f) { return f.request.conn == conn; });
}

std::optional<std::string> send_mcp_reply(McpRelay& relay, uint64_t conn, std::string_view line, bool from_page) {
  int fd = -1;
  {
    std::lock_guard lock(relay.conns_mutex);
    auto it = relay.conns.find(conn);
    if (it == relay.conns.end()) return std::string("closed");
    fd = ::fcntl(it->second, F_DUPFD_CLOEXEC, 0);
  }
  if (fd < 0) return std::string(std::strerror(errno));
  // A reloaded page's late answer and its successor's answer to the same
  // handed-over request both arrive: the first settles it, the other is dropped.
  if (!settle(relay, conn, line) && from_page) {
    ::close(fd);
    return std::nullopt;
  }
  std::string out(trim_end(line));
  out.push_back('\n');
  std::optional<std::string> error;
  if (!send_whole(fd, out)) error = std::strerror(errno);
  ::close(fd);
  return error;
}

void set_mcp_ready(McpRelay& relay) {
  std::vector<std::pair<uint64_t, std::string>> refusals;
  {
    std::lock_guard lock(relay.backlog_mutex);
    relay.ready = true;
    std::deque<McpInFlight> orphans;
    std::deque<McpInFlight> current;
    for (auto& f : relay.in_flight) (f.page == relay.page ? current : orphans).push_back(std::move(f));
    relay.in_flight.swap(current);
    std::deque<McpRequest> taken;
    taken.swap(relay.queue);
    std::lock_guard conns(relay.conns_mutex);
    // The orphans went to the page before anything that waited in the queue.
    for (auto& f : orphans) {
      if (!relay.conns.count(f.request.conn)) continue;
      if (!f.call) {
        hand_over(relay, f.request);
      } else if (auto reply = mcp_error_reply(f.request.line, kMcpPageReloaded)) {
        refusals.emplace_back(f.request.conn, std::move(*reply));
      }
    }
    for (auto& r : taken) {
      if (relay.conns.count(r.conn)) hand_over(relay, r);
    }
  }
  for (const auto& [conn, reply] : refusals) send_mcp_reply(relay, conn, reply);
}

void withdraw_mcp_page(McpRelay& relay) {
  std::lock_guard lock(relay.backlog_mutex);
  relay.ready = false;
  ++relay.page;
}

std::optional<std::string> start_mcp_endpoint(shell::App& app) {
  auto relay = std::make_shared<McpRelay>();
  app.states().manage(relay);
  shell::App* handle = &app;
  // Only the main window's page serves the tools; web tabs show outside sites.
  relay->emit = [handle](const McpRequest& r) { handle->emit_to("main", "mcp-request", mcp_request_json(r)); };
  relay->window_chat = [handle](const std::string& label) -> std::optional<std::string> {
    auto agents = handle->states().get<Agents>();
    if (!agents) return std::nullopt;
    return window_chat(*agents, label);
  };

  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return std::string(std::strerror(errno));
  auto fail = [&](std::string error) {
    ::close(listener);
    return std::optional<std::string>(std::move(error));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener, 128) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return fail(std::strerror(errno));
  }
  auto token = random_hex_token();
  if (!token) return fail("no random source");
  Endpoint endpoint{ntohs(addr.sin_port), *token};

  fs::path folder = app.data_dir();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(ec.message());
  fs::path file = folder / "mcp-endpoint.json";
  if (auto error = write_endpoint_file(file, endpoint)) return fail(*error);
  {
    std::lock_guard lock(g_written_mutex);
    g_written.emplace(file, endpoint_json(endpoint));
  }
  {
    std::lock_guard lock(relay->endpoint_mutex);
    relay->endpoint = file;
  }

  std::thread([listener, relay, token = *token] {
    auto pending = std::make_shared<std::atomic<int>>(0);
    for (;;) {
      int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (socket < 0) {
        // Out of descriptors or memory the error comes back at once: pause instead of spinning.
        if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        continue;
      }
      if (pending->fetch_add(1) >= kMcpPendingHandshakes) {
        pending->fetch_sub(1);
        ::close(socket);
        continue;
      }
      try {
        std::thread([relay, socket, token, pending] { serve_mcp_connection(*relay, socket, token, pending.get()); })
            .detach();
      } catch (const std::exception&) {
        pending->fetch_sub(1);
        ::close(socket);
      }
    }
  }).detach();
  return std::nullopt;
}

void clear_mcp_ready(shell::App& app) {
  if (auto relay = app.states().get<McpRelay>()) withdraw_mcp_page(*relay);
}

void remove_mcp_endpoint_file() {
  std::lock_guard lock(g_written_mutex);
  if (!g_written) return;
  std::string now;
  if (read_whole_file(g_written->first, now) && now == g_written->second) ::unlink(g_written->first.c_str());
  g_written.reset();
}

std::variant<BridgeCommand, std::string> agent_mcp_bridge(McpRelay& relay, const std::string& label) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return ec.message();
  std::optional<fs::path> endpoint;
  {
    std::lock_guard lock(relay.endpoint_mutex);
    endpoint = relay.endpoint;
  }
  if (!endpoint) return std::string("not started");
  return BridgeCommand{exe.string(), {"--mcp", endpoint->string(), "--panel", label}};
}

void bind_mcp_commands(CommandTable& table) {
  table.bind("mcp_ready", [](Invocation& inv) {
    set_mcp_ready(inv.state<McpRelay>("relay"));
    return shell::CommandReply::ok();
  });
  table.bind("mcp_reply", [](Invocation& inv) {
    const auto& conn = inv.arg("conn");
    if (!conn.is_number_unsigned() && !(conn.is_number_integer() && conn.get<int64_t>() >= 0)) {
      return shell::CommandReply::fail("closed");
    }
    auto error = send_mcp_reply(inv.state<McpRelay>("relay"), conn.get<uint64_t>(), inv.arg("line").get<std::string>(), true);
    return error ? shell::CommandReply::fail(*error) : shell::CommandReply::ok();
  });
  table.bind("agent_mcp_bridge", [](Invocation& inv) {
    auto bridge = agent_mcp_bridge(inv.state<McpRelay>("relay"), inv.window);
    if (auto* error = std::get_if<std::string>(&bridge)) return shell::CommandReply::fail(*error);
    const auto& b = std::get<BridgeCommand>(bridge);
    return shell::CommandReply::ok({{"command", b.command}, {"args", b.args}});
  });
}

}  // namespace zemro
