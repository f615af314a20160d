#include "desktop/mcp.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "desktop/agent.h"
#include "platform/process.h"
#include "shell/file_read.h"
#include "shell/line_reader.h"
#include "shell/random_token.h"
#include "shell/utf8.h"

namespace zemro {

namespace fs = std::filesystem;

namespace {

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

void set_timeout(int fd, int option, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

void set_nodelay(int fd) {
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// Takes `cost` of a bound unless that passes it; while nothing is held, anything fits.
bool reserve(std::atomic<size_t>& held, size_t cost, size_t limit) {
  size_t now = held.load();
  do {
    if (now > 0 && now + cost > limit) return false;
  } while (!held.compare_exchange_weak(now, now + cost));
  return true;
}

// A request's share of its connection's bounds and of the relay's goes back;
// without `counted`, all but its place among its connection's requests, which
// its answer gives back once queued.
void release(McpRelay& relay, const McpRequest& request, bool counted = true) {
  if (request.holder) {
    request.holder->bytes.fetch_sub(request.held);
    if (counted) request.holder->requests.fetch_sub(1);
  }
  relay.held.fetch_sub(request.held);
}

// Where the piece of `line` that starts at `from` ends: the line's end within
// kMcpPiece, else at most kMcpPiece on, never inside a character.
size_t piece_end(std::string_view line, size_t from) {
  return from + first_piece_size(line.substr(from));
}

void feed(McpRelay& relay);

// Sends the page one event; what it carries counts against kMcpPageBacklog until
// this page has run it. Called with `backlog_mutex` held.
void send_event(McpRelay& relay, const McpRequest& request, size_t from, size_t to, bool more, bool cut) {
  if (!relay.emit) return;
  std::string payload = mcp_request_json(request, std::string_view(request.line).substr(from, to - from), more, cut);
  size_t cost = payload.size();
  relay.page_backlog += cost;
  relay.emit(std::move(payload), [&relay, page = relay.page, cost] {
    std::lock_guard lock(relay.backlog_mutex);
    if (relay.page != page) return;  // a page since gone: its successor starts from nothing
    relay.page_backlog -= cost;
    feed(relay);
  });
}

// Takes the next connection in turn whose request may be handed on now: one
// begun goes on; a new one only while the page holds fewer than its bounds. A
// connection at its own bound leaves the turns. Called with `backlog_mutex` held.
std::optional<uint64_t> next_turn(McpRelay& relay) {
  auto front = [&](uint64_t conn) -> const McpRequest* {
    auto it = relay.waiting.find(conn);
    return it == relay.waiting.end() || it->second.empty() ? nullptr : &it->second.front();
  };
  std::erase_if(relay.turns, [&](uint64_t conn) {
    const McpRequest* next = front(conn);
    auto held = relay.at_page_of.find(conn);
    return !next || (next->sent == 0 && held != relay.at_page_of.end() && held->second >= kMcpPageRequestsEach);
  });
  std::optional<uint64_t> best;
  uint64_t best_tag = 0;
  for (uint64_t conn : relay.turns) {
    if (front(conn)->sent == 0 && relay.at_page >= kMcpPageRequests) continue;
    uint64_t tag = relay.tags[conn];
    if (!best || tag < best_tag) {
      best = conn;
      best_tag = tag;
    }
  }
  if (!best) return std::nullopt;
  if (front(*best)->sent == 0) {
    ++relay.at_page;
    ++relay.at_page_of[*best];
  }
  relay.turns.erase(std::find(relay.turns.begin(), relay.turns.end(), *best));
  relay.tag_now = best_tag;
  relay.tags[*best] = best_tag + 1;
  return best;
}

// A connection takes its place in the turns, its tag no earlier than now.
// Called with `backlog_mutex` held.
void join_turns(McpRelay& relay, uint64_t conn) {
  if (std::find(relay.turns.begin(), relay.turns.end(), conn) != relay.turns.end()) return;
  uint64_t& tag = relay.tags[conn];
  tag = std::max(tag, relay.tag_now);
  relay.turns.push_back(conn);
}

// Hands the page what waits, a request or a piece of each connection in turn,
// while it has room. Called with `backlog_mutex` held.
void feed(McpRelay& relay) {
  while (relay.ready && !relay.turns.empty() && relay.page_backlog < kMcpPageBacklog) {
    auto next = next_turn(relay);
    if (!next) return;
    uint64_t conn = *next;
    auto it = relay.waiting.find(conn);
    McpRequest& request = it->second.front();
    size_t to = piece_end(request.line, request.sent);
    bool more = to < request.line.size();
    send_event(relay, request, request.sent, to, more, false);
    request.sent = to;
    if (!more) {
      relay.in_flight.push_back({std::move(request), relay.page});
      it->second.pop_front();
      --relay.waiting_count;
    }
    if (it->second.empty()) {
      relay.waiting.erase(it);
    } else {
      relay.turns.push_back(conn);
    }
  }
}

// Queues a request for the page behind its connection's others. Called with
// `backlog_mutex` held.
void enqueue(McpRelay& relay, McpRequest&& request) {
  auto& queue = relay.waiting[request.conn];
  if (queue.empty()) join_turns(relay, request.conn);
  queue.push_back(std::move(request));
  ++relay.waiting_count;
}

// A request of this page's left it (answered, or cut): the next may go in.
// Called with `backlog_mutex` held.
void leave_page(McpRelay& relay, uint64_t conn) {
  --relay.at_page;
  auto it = relay.at_page_of.find(conn);
  if (it != relay.at_page_of.end() && --it->second == 0) relay.at_page_of.erase(it);
  if (relay.waiting.contains(conn)) join_turns(relay, conn);
}

// Forgets what waited for the page from a connection that ended: a line the
// page has part of is ended for it as cut. Called with `backlog_mutex` held.
void drop_waiting(McpRelay& relay, uint64_t conn) {
  relay.tags.erase(conn);
  auto it = relay.waiting.find(conn);
  if (it == relay.waiting.end()) return;
  for (const auto& r : it->second) {
    if (r.sent > 0) {
      send_event(relay, r, r.sent, r.sent, false, true);
      leave_page(relay, conn);
    }
    release(relay, r);
    --relay.waiting_count;
  }
  relay.waiting.erase(it);
  std::erase(relay.turns, conn);
}

// One of the kMcpLongLines places for reading a line past kMcpShortLine into
// `line`. The buffer goes with the place, whatever became of the line (white
// space, a notification, cut off), before another line may take the place: so
// no more long buffers are ever held than places. A line handed on as a
// request has left it, and counts what it holds instead.
class LongLinePlace {
 public:
  // Waits for a place until `until`; `held()` tells whether one came.
  LongLinePlace(McpRelay& relay, std::chrono::steady_clock::time_point until, std::string& line)
      : relay_(relay), line_(line) {
    std::unique_lock lock(relay_.long_mutex);
    held_ = relay_.long_freed.wait_until(lock, until, [&] { return relay_.long_lines < kMcpLongLines; });
    if (held_) ++relay_.long_lines;
  }
  ~LongLinePlace() {
    if (!held_) return;
    if (line_.capacity() > kMcpShortLine) std::string().swap(line_);
    {
      std::lock_guard lock(relay_.long_mutex);
      --relay_.long_lines;
    }
    relay_.long_freed.notify_one();
  }
  LongLinePlace(const LongLinePlace&) = delete;
  LongLinePlace& operator=(const LongLinePlace&) = delete;
  bool held() const { return held_; }

 private:
  McpRelay& relay_;
  std::string& line_;
  bool held_ = false;
};

// Forgets the request an answer names; false when it is no longer in flight.
// `id_text` gets the bytes of its id when it is a number, `holder` its
// connection's count, which the caller gives back once the answer is queued.
bool settle(McpRelay& relay, uint64_t seq, std::optional<std::string>& id_text,
            std::shared_ptr<McpHolding>& holder) {
  std::lock_guard lock(relay.backlog_mutex);
  auto it = std::find_if(relay.in_flight.begin(), relay.in_flight.end(),
                         [&](const McpInFlight& f) { return f.request.seq == seq; });
  if (it == relay.in_flight.end()) return false;
  id_text = std::move(it->request.id_text);
  holder = it->request.holder;
  release(relay, it->request, false);
  bool current = it->page == relay.page;
  uint64_t conn = it->request.conn;
  relay.in_flight.erase(it);
  if (current) {
    leave_page(relay, conn);
    feed(relay);
  }
  return true;
}

// The page's answer with its number id written as the request sent it: the
// page's JSON.parse turned it into a double (2^53 + 1 into 2^53). The page
// writes every answer as {"jsonrpc":"2.0","id":…,…}.
void repeat_id(std::string& answer, std::string_view id_text) {
  constexpr std::string_view kHead = R"({"jsonrpc":"2.0","id":)";
  if (answer.compare(0, kHead.size(), kHead) != 0) return;
  size_t end = answer.find_first_of(",}", kHead.size());
  if (end == std::string::npos) return;
  answer.replace(kHead.size(), end - kHead.size(), id_text);
}

// Whether the socket takes `bytes` more without leaving a line half sent: it
// is idle, or what waits in it and the line fit in half its buffer (the other
// half is the kernel's own bookkeeping of those bytes).
bool has_room(int fd, size_t bytes) {
  int waiting = 0;
  if (::ioctl(fd, SIOCOUTQ, &waiting) != 0 || waiting <= 0) return true;
  int buffer = 0;
  socklen_t len = sizeof buffer;
  if (::getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buffer, &len) != 0) return true;
  return static_cast<size_t>(waiting) + bytes <= static_cast<size_t>(buffer) / 2;
}

}  // namespace

// The replies of one connection, sent in order by its writer thread. A line is
// begun only once the socket can take all of it, so a client that stops
// reading sees whole lines and then the end of the stream, never a cut line
// (only a line larger than the socket's whole buffer can still be cut, when the
// client stops in its middle). A line counts as allocated, in `queued` and in
// the relay's `total`, until it is sent or the connection given up.
struct McpConnection {
  using Clock = std::chrono::steady_clock;
  McpConnection(int socket, const McpRelay& relay, uint64_t conn)
      : fd(socket),
        id(conn),
        total(relay.replies),
        newcomers(relay.waiting_newcomers),
        due_below(relay.due_below),
        grace(relay.idle_grace) {}
  ~McpConnection() { ::close(fd); }
  McpConnection(const McpConnection&) = delete;
  McpConnection& operator=(const McpConnection&) = delete;

  const int fd;
  const uint64_t id;  // its place in line: those placed earlier have lower ones
  const std::shared_ptr<std::atomic<size_t>> total;
  const std::shared_ptr<std::atomic<size_t>> newcomers;  // how many wait for a place
  const std::shared_ptr<std::atomic<uint64_t>> due_below;  // see McpRelay::due_below
  const std::chrono::milliseconds grace;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::string> queue;
  size_t queued = 0;     // what `queue` and the line being sent hold
  bool ending = false;   // the reading side ended: send what is queued, then stop
  bool closed = false;   // given up: nothing more goes out
  // What its requests hold; a request is counted in it under `mutex`, so giving
  // way sees either the request or, for the request, that it gave way.
  const std::shared_ptr<McpHolding> holder = std::make_shared<McpHolding>();
  bool leaving = false;  // giving its place to a newcomer: what it reads goes nowhere
  Clock::time_point active = Clock::now();  // its last line either way
  Clock::time_point busy_since = active;    // since it came or last rested for `grace`

  // Where it stands for a newcomer: idle (since `since`), or busy since `since`;
  // `busy_since` either way, since one idle but not yet rested is still busy.
  struct Standing {
    bool idle = false;
    Clock::time_point since;
    size_t holding = 0;
    Clock::time_point busy_since;
  };

  // Counts one more request, unless it gives way.
  bool take_request() {
    std::lock_guard lock(mutex);
    if (leaving || !begin_locked(Clock::now())) return false;
    holder->requests.fetch_add(1);
    return true;
  }

  // None while it gives way. One given up as not reading, whose client may still
  // send, stands first: idle since ever.
  std::optional<Standing> standing() {
    std::lock_guard lock(mutex);
    if (leaving) return std::nullopt;
    if (closed) return Standing{true, Clock::time_point::min(), 0, Clock::time_point::min()};
    bool idle = idle_locked();
    return Standing{idle, idle ? active : busy_since, holder->requests.load() + queue.size(), busy_since};
  }

  // Starts giving way, if it still stands where it was seen: its reading side
  // ends as though its client had stopped sending.
  bool give_way(const Standing& seen) {
    std::lock_guard lock(mutex);
    if (leaving) return false;
    // Seen idle, it has not been active since; seen busy, it has not rested since.
    if (!closed && (seen.idle ? !idle_locked() || active != seen.since : busy_since != seen.since)) return false;
    leave_locked();
    return true;
  }

  bool is_leaving() {
    std::lock_guard lock(mutex);
    return leaving;
  }

  bool is_closed() {
    std::lock_guard lock(mutex);
    return closed;
  }

  // Everything queued went out, or nothing more will.
  bool is_sent() {
    std::lock_guard lock(mutex);
    return closed || queued == 0;
  }

  size_t holding() {
    std::lock_guard lock(mutex);
    return queued;
  }

  // Queues a line; false once the connection is closed, or when the line would
  // take the queue past kMcpReplyBacklog, which closes it.
  bool push(std::string line) {
    size_t cost = line.capacity();
    {
      std::lock_guard lock(mutex);
      if (closed) return false;
      if (queued > 0 && queued + cost > kMcpReplyBacklog) {
        close_locked();
        return false;
      }
      begin_locked(Clock::now());  // a line goes out all the same
      queued += cost;
      total->fetch_add(cost);
      queue.push_back(std::move(line));
    }
    wake.notify_one();
    return true;
  }

  // A line taken from the queue was sent: it no longer counts.
  void sent(size_t cost) {
    std::lock_guard lock(mutex);
    if (closed) return;  // counted off when it closed
    queued -= cost;
    total->fetch_sub(cost);
  }

  void end() {
    {
      std::lock_guard lock(mutex);
      ending = true;
    }
    wake.notify_one();
  }

  void give_up() {
    std::lock_guard lock(mutex);
    close_locked();
  }

 private:
  bool idle_locked() const { return queued == 0 && holder->requests.load() == 0; }

  // New work. While a newcomer waits, one of those placed longest that are due
  // gives way instead; the others go on, and a rest of `grace` starts a new busy
  // stretch only while none waits, so a busy stretch seen by a newcomer never
  // starts again until it has a place.
  bool begin_locked(Clock::time_point now) {
    bool waited_for = newcomers->load() > 0;
    if (waited_for && id < due_below->load()) {
      leave_locked();
      return false;
    }
    if (!waited_for && idle_locked() && now - active >= grace) busy_since = now;
    active = now;
    return true;
  }

  void leave_locked() {
    if (leaving) return;
    leaving = true;
    ::shutdown(fd, SHUT_RD);
  }

  // The end of the stream follows what was sent whole; the reading side reads
  // on to the client's end, so the client gets no reset.
  void close_locked() {
    if (closed) return;
    closed = true;
    queue.clear();
    total->fetch_sub(queued);
    queued = 0;
    ::shutdown(fd, SHUT_WR);
    wake.notify_one();
  }
};

namespace {

// Waits for room for the whole line, then sends it; false when the client read
// nothing for kMcpSendSeconds, or the connection was given up meanwhile.
bool send_line(McpConnection& c, std::string_view line) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMcpSendSeconds);
  while (!has_room(c.fd, line.size())) {
    if (c.is_closed() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return send_whole(c.fd, line);  // the socket's own send time-out bounds a line once begun
}

void write_replies(std::shared_ptr<McpConnection> c) {
  for (;;) {
    std::string line;
    {
      std::unique_lock lock(c->mutex);
      c->wake.wait(lock, [&] { return !c->queue.empty() || c->ending || c->closed; });
      if (c->closed || c->queue.empty()) return;
      line = std::move(c->queue.front());
      c->queue.pop_front();
    }
    bool ok = send_line(*c, line);
    c->sent(line.capacity());
    if (!ok) {
      c->give_up();
      return;
    }
  }
}

// Makes room for `cost` more bytes among all reply queues: the connections
// holding most are given up until it fits (or nothing else is queued).
void make_reply_room(McpRelay& relay, size_t cost) {
  while (relay.replies->load() > 0 && relay.replies->load() + cost > kMcpRepliesTotal) {
    std::shared_ptr<McpConnection> most;
    size_t most_held = 0;
    {
      std::lock_guard lock(relay.conns_mutex);
      for (const auto& [id, c] : relay.conns) {
        size_t h = c->holding();
        if (h > most_held) {
          most = c;
          most_held = h;
        }
      }
    }
    if (!most) return;
    most->give_up();
  }
}

bool is_open(McpRelay& relay, uint64_t conn) {
  auto it = relay.conns.find(conn);
  return it != relay.conns.end() && !it->second->is_closed();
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

const std::string& mcp_gave_way_line() {
  static const std::string line = shell::Json{{"jsonrpc", "2.0"},
                                              {"method", "notifications/message"},
                                              {"params", {{"level", "warning"}, {"logger", "zemro"}, {"data", kMcpGaveWay}}}}
                                      .dump();
  return line;
}

std::string mcp_request_json(const McpRequest& request, std::string_view piece, bool more, bool cut) {
  auto text = [](std::string_view v) {
    return shell::Json(std::string(v)).dump(-1, ' ', false, shell::Json::error_handler_t::replace);
  };
  std::string out = "{\"conn\":" + std::to_string(request.conn) + ",\"line\":" + text(piece) +
                    ",\"panel\":" + (request.panel ? "true" : "false") + ",\"seq\":" + std::to_string(request.seq);
  if (request.window) out += ",\"window\":" + text(*request.window);
  if (request.chat) out += ",\"chat\":" + text(*request.chat);
  if (more) out += ",\"more\":true";
  if (cut) out += ",\"cut\":true";
  out.push_back('}');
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

namespace {

// Whether the client has closed its side (or, not TCP, closing could never reset it).
bool client_closed(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return true;
  return info.tcpi_state != TCP_ESTABLISHED && info.tcpi_state != TCP_FIN_WAIT1 && info.tcpi_state != TCP_FIN_WAIT2;
}

// A connection that gave way, its reading side shut: what its client still
// sends is read and dropped while its last lines go out (at most `send_time`)
// and until the client closes (at most a second more), so the close resets
// nothing that could take those lines with it.
void read_out(McpConnection& c, std::chrono::milliseconds send_time) {
  using Clock = std::chrono::steady_clock;
  auto sent_by = Clock::now() + send_time;
  std::optional<Clock::time_point> until;
  char dropped[4096];
  for (auto now = Clock::now(); !until || now < *until; now = Clock::now()) {
    bool got = ::recv(c.fd, dropped, sizeof dropped, MSG_DONTWAIT) > 0;
    if (!until && (c.is_sent() || now >= sent_by)) until = now + std::chrono::seconds(1);
    if (got) continue;
    if (until && client_closed(c.fd)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The connections holding a place: all but those giving way. Called with
// `conns_mutex` held.
size_t places_taken(McpRelay& relay) {
  size_t taken = 0;
  for (const auto& [id, c] : relay.conns) taken += !c->is_leaving();
  return taken;
}

// For the first newcomer, waiting since `arrived`: asks a connection that is due
// to give way now, if one is (see kMcpConnections), and answers true; else marks
// those due at their next request and answers false and when more may be due.
// Called with `conns_mutex` held.
bool make_way(McpRelay& relay, McpConnection::Clock::time_point arrived, McpConnection::Clock::time_point& next) {
  using Clock = McpConnection::Clock;
  for (;;) {
    Clock::time_point now = Clock::now();
    // Those placed longest are due, one more for each idle_grace the newcomer
    // has waited: a marked one gives way once idle or at its next request.
    size_t marked = 1 + static_cast<size_t>((now - arrived) / relay.idle_grace);
    next = arrived + relay.idle_grace * marked;
    uint64_t due_below = 0;
    size_t counted = 0;
    std::shared_ptr<McpConnection> first;
    McpConnection::Standing first_stands;
    // Idle ones first, one given up as not reading before the rest, then by
    // place in line; busy ones holding most first, then busy longest.
    auto before = [&](const McpConnection::Standing& a) {
      if (!first) return true;
      const auto& b = first_stands;
      if (a.idle != b.idle) return a.idle;
      if (a.idle) return a.since == Clock::time_point::min() && b.since != Clock::time_point::min();
      if (a.holding != b.holding) return a.holding > b.holding;
      return a.since < b.since;
    };
    for (const auto& [id, c] : relay.conns) {  // in the order they were placed
      auto stands = c->standing();
      if (!stands) continue;
      bool is_marked = counted++ < marked;
      if (is_marked) due_below = id + 1;
      // Any comes due once its busy stretch has run its turn and the newcomer has
      // waited busy_wait, idle or not: a stretch goes on while it is idle but not
      // rested, so one active a moment at a time, more often than it rests, is due
      // too.
      Clock::time_point busy_due = std::max(stands->busy_since + relay.busy_turn, arrived + relay.busy_wait);
      bool due = (stands->idle && (is_marked || stands->since == Clock::time_point::min())) || busy_due <= now;
      if (!due) next = std::min(next, busy_due);
      if (due && before(*stands)) {
        first = c;
        first_stands = *stands;
      }
    }
    relay.due_below->store(due_below);
    if (!first) return false;
    // It may have moved on since it was looked at: then look again.
    if (first->give_way(first_stands)) return true;
  }
}

// A connection that showed the token takes a place, waiting for one past the
// cap (see kMcpConnections); none when the waiting room is full or, which the
// turns rule out, no place came in time.
std::shared_ptr<McpConnection> take_place(McpRelay& relay, int socket, uint64_t& conn) {
  using Clock = McpConnection::Clock;
  std::unique_lock lock(relay.conns_mutex);
  auto admit = [&] {
    conn = relay.next_conn.fetch_add(1);
    auto connection = std::make_shared<McpConnection>(socket, relay, conn);
    relay.conns[conn] = connection;
    return connection;
  };
  if (relay.newcomers.empty() && places_taken(relay) < kMcpConnections) return admit();
  if (relay.newcomers.size() >= kMcpWaitingConnections) return nullptr;
  uint64_t ticket = relay.next_ticket++;
  relay.newcomers.push_back(ticket);
  relay.waiting_newcomers->store(relay.newcomers.size());
  Clock::time_point arrived = Clock::now();
  Clock::time_point give_up = arrived + relay.busy_turn + relay.idle_grace + std::chrono::seconds(1);
  std::shared_ptr<McpConnection> connection;
  for (;;) {
    Clock::time_point now = Clock::now();
    Clock::time_point wake = give_up;
    if (relay.newcomers.front() == ticket) {
      if (places_taken(relay) < kMcpConnections) {
        connection = admit();
        break;
      }
      Clock::time_point next;
      if (make_way(relay, arrived, next)) continue;
      // A connection's standing changes without a word to us: look again soon.
      wake = std::min({wake, next, now + std::chrono::milliseconds(50)});
    }
    if (now >= give_up) break;
    relay.place_freed.wait_until(lock, wake);
  }
  std::erase(relay.newcomers, ticket);
  relay.waiting_newcomers->store(relay.newcomers.size());
  relay.due_below->store(0);  // the next newcomer marks its own
  relay.place_freed.notify_all();
  return connection;
}

// A connection past kMcpConnections: its first request, read within the
// handshake's time, is answered kMcpTooManyConnections; then it is closed.
void refuse_connection(LineReader& reader, int socket) {
  std::string line;
  for (;;) {
    auto read = reader.next(line, kMcpShortLine);
    if (read != LineReader::Read::Line && read != LineReader::Read::Last) break;
    if (trim_end(line).empty()) continue;
    std::optional<std::string> reply =
        is_nul_free_utf8(line) ? mcp_error_reply(line, kMcpTooManyConnections) : std::nullopt;
    if (reply) send_whole(socket, *reply + "\n");
    break;
  }
  ::shutdown(socket, SHUT_WR);
}

// Whether a connection's first line is in whole, not yet read: a connection
// that sent it is no silent one, however slow its thread is to read it.
bool has_whole_line(int socket) {
  char head[kFirstLineLimit + 2];
  ssize_t n = ::recv(socket, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  return n > 0 && std::memchr(head, '\n', static_cast<size_t>(n)) != nullptr;
}

// Waits, reading nothing, until the socket holds a whole first line, its end or
// more than a first line takes; false when the handshake's 5 s pass first.
bool first_line_in(int fd) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return false;
    if (ready < 0) return true;  // the read that follows fails as well
    char head[kFirstLineLimit + 2];
    ssize_t n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0 || static_cast<size_t>(n) == sizeof head || std::memchr(head, '\n', static_cast<size_t>(n))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));  // part of a line: wait for the rest
  }
}

}  // namespace

void serve_mcp_connection(McpRelay& relay, int socket, const std::string& token, McpHandshakes* handshakes) {
  // Leaves the handshake list (the accepting thread may have shut this connection
  // down meanwhile to make room); the socket is still ours to close.
  auto judged = [&] {
    if (!handshakes) return;
    std::lock_guard lock(handshakes->mutex);
    std::erase_if(handshakes->sockets, [&](const McpHandshakes::Pending& p) { return p.socket == socket; });
  };
  auto now_is = [&](McpHandshakes::State state) {
    if (!handshakes) return;
    std::lock_guard lock(handshakes->mutex);
    for (auto& p : handshakes->sockets) {
      if (p.socket == socket) p.state = state;
    }
  };
  int reading = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (reading < 0) {
    judged();
    ::close(socket);
    return;
  }
  set_nodelay(socket);
  set_timeout(reading, SO_RCVTIMEO, 5);
  // One reader for the first line and the rest, so bytes that came with the first line stay.
  LineReader reader(reading);
  std::string first;
  FirstLine declared;
  // Heard once its first line is in whole, before it is read: the accepting
  // thread, which closes only connections without one, never closes it
  // meanwhile. One that sends none within the handshake's time ends unread.
  auto read = LineReader::Read::End;
  if (!handshakes || first_line_in(reading)) {
    now_is(McpHandshakes::State::Heard);
    read = reader.next(first, kFirstLineLimit);
  }
  bool accepted = (read == LineReader::Read::Line || read == LineReader::Read::Last) && is_nul_free_utf8(first);
  if (accepted) {
    declared = parse_first_line(first);
    accepted = tokens_equal(declared.token, token);
  }
  std::shared_ptr<McpConnection> connection;
  uint64_t conn = 0;
  if (accepted) {
    bool room;
    {
      std::lock_guard lock(relay.conns_mutex);
      room = relay.newcomers.size() < kMcpWaitingConnections;
    }
    // A newcomer waiting for a place has shown the token: silent ones never close it.
    if (room) judged();
    else now_is(McpHandshakes::State::Refused);
    connection = take_place(relay, socket, conn);
  }
  // Still within the handshake's time, and (with the waiting room full) still among
  // the connections that may make room.
  if (accepted && !connection) refuse_connection(reader, socket);
  judged();
  if (!connection) {
    ::close(reading);
    ::close(socket);
    return;
  }
  set_timeout(reading, SO_RCVTIMEO, 0);
  set_timeout(socket, SO_SNDTIMEO, kMcpSendSeconds);

  std::optional<std::string> chat;
  if (declared.window && relay.window_chat) chat = relay.window_chat(*declared.window);

  bool writing = true;
  try {
    std::thread(write_replies, connection).detach();
  } catch (const std::exception&) {
    writing = false;
  }

  // Only this thread adds to it; answers take away.
  const auto& holding = connection->holder;
  auto answer = [&](const std::string& reply) { send_mcp_reply(relay, conn, reply); };
  std::string line;
  while (writing) {
    // Held while `line` is longer than kMcpShortLine, to the end of the turn: a
    // request handed on counts what it holds by then, and a refused one (declared
    // after the place) lets its line go first.
    std::optional<LongLinePlace> place;
    read = reader.next(line, kMcpShortLine);
    if (read == LineReader::Read::TooLong) {
      place.emplace(relay, std::chrono::steady_clock::now() + relay.long_line_time, line);
      if (!place->held()) {
        // No place came: the line is passed over unkept, read only for its id,
        // wherever it stands, and answered.
        McpIdSkimmer skim;
        skim.feed(line);
        if (!reader.skip_line([&](std::string_view piece) { skim.feed(piece); })) break;
        // A batch's members' ids are not read: its connection ends, so its client waits for nothing.
        if (skim.batch()) break;
        if (skim.response()) continue;
        auto id = skim.id();
        if (!id && skim.named()) break;  // an id too large to repeat, as below
        if (id) answer(mcp_error_json(-32000, kMcpLongLinesBusy, *id, skim.number_text()));
        continue;
      }
      reader.set_deadline(std::chrono::steady_clock::now() + relay.long_line_time);
      read = reader.go_on(line, kMcpLineLimit);
      bool slow = reader.timed_out();
      reader.set_deadline(std::nullopt);
      if (slow) {
        if (auto reply = mcp_error_reply_to_head(line, kMcpLineTooSlow)) answer(*reply);
        break;
      }
    }
    // The end, or a line past the limit, ends the connection.
    if (read != LineReader::Read::Line && read != LineReader::Read::Last) break;
    if (!is_nul_free_utf8(line)) {
      if (auto reply = mcp_not_utf8_reply(line)) answer(*reply);
      break;
    }
    // A connection given up as not reading is read on to its end, unrelayed.
    if (connection->is_closed()) continue;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    strip_byte_order_marks(line);
    if (trim_end(line).empty()) continue;
    McpMessage message = read_mcp_message(line);
    if (!message.is_request()) {
      // Notifications and responses: the page acts on none of them.
      if (auto reply = mcp_refusal(message)) answer(*reply);
      continue;
    }
    // Kept at its size: the reader's buffer may have grown to twice the line, or
    // stayed as large as an earlier line.
    if (line.capacity() > line.size() + line.size() / 8 + 64) line.shrink_to_fit();
    size_t cost = line.capacity() + line.size() + kMcpRequestCost + message.containers * kMcpContainerCost +
                  message.values * kMcpValueCost;
    McpRequest request{conn,    relay.next_seq.fetch_add(1), std::move(line), declared.panel, declared.window, chat,
                       std::move(message.id), std::move(message.id_text), message.call, cost, holding};
    const char* refused = nullptr;
    if (cost > kMcpHeldLimit) {
      refused = kMcpTooManyValues;
    } else if (holding->requests.load() >= kMcpConnectionRequests || !reserve(holding->bytes, cost, kMcpHeldLimit)) {
      refused = kMcpTooMuchWaiting;
    } else if (!reserve(relay.held, cost, kMcpHeldTotal)) {
      holding->bytes.fetch_sub(cost);
      refused = kMcpAllBusy;
    } else if (!connection->take_request()) {
      // Giving way: it never reaches the page, and its client sends it again.
      holding->bytes.fetch_sub(cost);
      relay.held.fetch_sub(cost);
      break;
    } else {
      std::lock_guard lock(relay.backlog_mutex);
      if (!relay.ready && relay.waiting_count >= kMcpQueueLimit) {
        release(relay, request);
        refused = kMcpStillStarting;
      } else {
        enqueue(relay, std::move(request));
        feed(relay);
      }
    }
    if (refused) {
      // An id too large to repeat (kMcpIdBytes) could never be matched to an
      // answer: the connection ends instead, so its client waits for nothing.
      if (!request.id) break;
      answer(mcp_error_json(-32000, refused, *request.id, request.id_text));
    }
  }

  ::close(reading);
  if (connection->is_leaving()) {
    // What waited goes; once the page answered what it holds, the client learns
    // that nothing else it sent was taken.
    {
      std::lock_guard lock(relay.backlog_mutex);
      drop_waiting(relay, conn);
    }
    auto until = std::chrono::steady_clock::now() + relay.leave_time;
    while (holding->requests.load() > 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (holding->requests.load() == 0) connection->push(mcp_gave_way_line() + "\n");
  }
  {
    std::lock_guard lock(relay.conns_mutex);
    relay.conns.erase(conn);
  }
  relay.place_freed.notify_all();
  connection->end();  // what is queued still goes out; the socket closes after
  if (connection->is_leaving()) read_out(*connection, relay.leave_time);
  // What waited for the page goes; what the page holds stays counted until it answers.
  std::lock_guard lock(relay.backlog_mutex);
  drop_waiting(relay, conn);
}

std::optional<std::string> send_mcp_reply(McpRelay& relay, uint64_t conn, std::string_view line,
                                          std::optional<uint64_t> seq) {
  // A reloaded page's late answer and its successor's answer to the same
  // handed-over request both arrive: the first settles it, the other is dropped.
  std::optional<std::string> id_text;
  std::shared_ptr<McpHolding> holder;
  bool settled = !seq || settle(relay, *seq, id_text, holder);
  // The request counts for its connection until its answer is queued (or goes nowhere).
  struct GiveBack {
    std::shared_ptr<McpHolding>& holder;
    ~GiveBack() {
      if (holder) holder->requests.fetch_sub(1);
    }
  } give_back{holder};
  std::shared_ptr<McpConnection> connection;
  {
    std::lock_guard lock(relay.conns_mutex);
    auto it = relay.conns.find(conn);
    if (it == relay.conns.end()) return std::string("closed");
    connection = it->second;
  }
  std::string_view text = trim_end(line);
  if (!settled || text.empty()) return std::nullopt;  // an empty answer only settles its request
  std::string out;
  out.reserve(text.size() + 1 + (id_text ? id_text->size() : 0));
  out.append(text);
  if (id_text) repeat_id(out, *id_text);
  out.push_back('\n');
  make_reply_room(relay, out.capacity());
  if (!connection->push(std::move(out))) return std::string("closed");
  return std::nullopt;
}

void set_mcp_ready(McpRelay& relay) {
  // A refused call still counts among its connection's requests until its
  // refusal is queued, so a connection giving way sends its last line after it,
  // never before: its client would send the call, which may have acted, again.
  struct Refusal {
    uint64_t conn;
    std::string reply;
    std::shared_ptr<McpHolding> holder;
  };
  std::vector<Refusal> refusals;
  {
    std::lock_guard lock(relay.backlog_mutex);
    relay.ready = true;
    std::deque<McpInFlight> orphans;
    std::deque<McpInFlight> current;
    for (auto& f : relay.in_flight) (f.page == relay.page ? current : orphans).push_back(std::move(f));
    relay.in_flight.swap(current);
    std::lock_guard conns(relay.conns_mutex);
    // What a gone page took goes first, before what waited behind it, each on its own connection.
    for (auto it = orphans.rbegin(); it != orphans.rend(); ++it) {
      McpRequest& r = it->request;
      bool open = is_open(relay, r.conn);
      if (open && !r.call) {
        r.sent = 0;
        relay.waiting[r.conn].push_front(std::move(r));
        ++relay.waiting_count;
        continue;
      }
      bool refused = open && r.id;
      release(relay, r, !refused);
      if (refused) refusals.push_back({r.conn, mcp_error_json(-32000, kMcpPageReloaded, *r.id, r.id_text), r.holder});
    }
    std::reverse(refusals.begin(), refusals.end());
    // Closed connections' requests go; the rest are served in turn, the longest waiting first.
    for (auto it = relay.waiting.begin(); it != relay.waiting.end();) {
      if (is_open(relay, it->first)) {
        ++it;
        continue;
      }
      for (const auto& r : it->second) {
        release(relay, r);
        --relay.waiting_count;
      }
      it = relay.waiting.erase(it);
    }
    relay.turns.clear();
    for (const auto& [c, q] : relay.waiting) relay.turns.push_back(c);
    // What this page holds already (a second ready of one page) counts.
    relay.at_page = 0;
    relay.at_page_of.clear();
    for (const auto& f : relay.in_flight) {
      ++relay.at_page;
      ++relay.at_page_of[f.request.conn];
    }
    for (const auto& [c, q] : relay.waiting) {
      if (q.front().sent > 0) {
        ++relay.at_page;
        ++relay.at_page_of[c];
      }
    }
    std::sort(relay.turns.begin(), relay.turns.end(),
              [&](uint64_t a, uint64_t b) { return relay.waiting[a].front().seq < relay.waiting[b].front().seq; });
    feed(relay);
  }
  for (const auto& refusal : refusals) {
    send_mcp_reply(relay, refusal.conn, refusal.reply);
    if (refusal.holder) refusal.holder->requests.fetch_sub(1);
  }
}

void withdraw_mcp_page(McpRelay& relay) {
  std::lock_guard lock(relay.backlog_mutex);
  relay.ready = false;
  ++relay.page;
  // The next page starts from nothing: what this one had of a line in pieces is gone with it.
  relay.page_backlog = 0;
  for (auto& [conn, queue] : relay.waiting) queue.front().sent = 0;
  relay.at_page = 0;
  relay.at_page_of.clear();
}

std::optional<std::string> start_mcp_endpoint(shell::App& app) {
  auto relay = std::make_shared<McpRelay>();
  app.states().manage(relay);
  shell::App* handle = &app;
  // Only the main window's page serves the tools; web tabs show outside sites.
  // Posted in the relay's order.
  relay->emit = [handle](std::string payload, std::function<void()> ran) {
    handle->emit_text_to("main", "mcp-request", payload, std::move(ran));
  };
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

  std::thread(accept_mcp_connections, relay, listener, *token).detach();
  return std::nullopt;
}

void accept_mcp_connections(const std::shared_ptr<McpRelay>& relay, int listener, const std::string& token) {
  auto pending = std::make_shared<McpHandshakes>();
  for (;;) {
    int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (socket < 0) {
      if (errno == EINVAL || errno == EBADF || errno == ENOTSOCK) return;  // shut down
      // Out of descriptors or memory the error comes back at once: pause instead of spinning.
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    {
      // A connection that has shown no token yet never costs one that will its
      // place: the oldest silent one makes room. Its thread sees the end of its
      // input and closes it.
      std::lock_guard lock(pending->mutex);
      if (pending->sockets.size() >= static_cast<size_t>(kMcpPendingHandshakes)) {
        auto out = std::find_if(pending->sockets.begin(), pending->sockets.end(), [](const McpHandshakes::Pending& p) {
          return p.state == McpHandshakes::State::Silent && !has_whole_line(p.socket);
        });
        if (out == pending->sockets.end()) {
          out = std::find_if(pending->sockets.begin(), pending->sockets.end(), [](const McpHandshakes::Pending& p) {
            return p.state == McpHandshakes::State::Refused;
          });
        }
        if (out != pending->sockets.end()) {
          ::shutdown(out->socket, SHUT_RDWR);
          pending->sockets.erase(out);
        }
      }
      pending->sockets.push_back({socket});
    }
    try {
      std::thread([relay, socket, token, pending] { serve_mcp_connection(*relay, socket, token, pending.get()); })
          .detach();
    } catch (const std::exception&) {
      {
        std::lock_guard lock(pending->mutex);
        std::erase_if(pending->sockets, [&](const McpHandshakes::Pending& p) { return p.socket == socket; });
      }
      ::close(socket);
    }
  }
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
  std::string error;
  auto exe = platform::executable_path(&error);
  if (!exe) return error;
  std::optional<fs::path> endpoint;
  {
    std::lock_guard lock(relay.endpoint_mutex);
    endpoint = relay.endpoint;
  }
  if (!endpoint) return std::string("not started");
  return BridgeCommand{*exe, {"--mcp", endpoint->string(), "--panel", label}};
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
    const auto& seq = inv.arg("seq");
    std::optional<uint64_t> answers;
    if (seq.is_number_unsigned()) answers = seq.get<uint64_t>();
    auto error = send_mcp_reply(inv.state<McpRelay>("relay"), conn.get<uint64_t>(), inv.arg("line").get<std::string>(), answers);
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
