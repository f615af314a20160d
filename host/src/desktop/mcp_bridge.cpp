// The stdio bridge: this executable started by an agent as its tool server. It
// copies lines between its standard input and output and the running program's
// endpoint, and connects again when the endpoint closes its connection;
// without a reachable program it answers every request itself with a "not
// running" error, and one the endpoint would refuse unread with that refusal.
// A line over kMcpLineLimit, either way, is read no further:
// the bridge answers it with an error where its id can be read, and ends; so it
// does for a line of standard input that is not UTF-8. It never writes to
// standard error.
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "desktop/mcp.h"
#include "shell/file_read.h"
#include "shell/line_reader.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

// Standard output is written by the reader thread and, for a last answer of its
// own, by the main thread: whole lines, one at a time.
std::mutex g_stdout;

int connect_loopback(uint16_t port);

// A line of the agent's, without its line feed, read once for what the bridge
// needs of it: kept once, whether it is held, waits for its answer, or both.
struct AgentLine {
  std::string text;
  std::optional<std::string> key;       // a request's, by its id (see id_key)
  std::optional<std::string> if_ended;  // a tool call's answer should its connection end
  std::optional<shell::Json> initialize;  // the request, if it is "initialize"
  bool initialized = false;               // "notifications/initialized"
  size_t cost = 0;  // what keeping it costs: its text, the key twice, its answer, and the rest
};
using Line = std::shared_ptr<const AgentLine>;

// A line and its line feed, without a copy of the line.
bool send_line(int socket, std::string_view line) {
  char feed = '\n';
  iovec parts[2] = {{const_cast<char*>(line.data()), line.size()}, {&feed, 1}};
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = 2;
  while (message.msg_iovlen > 0) {
    ssize_t n = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    for (auto sent = static_cast<size_t>(n); sent > 0;) {
      size_t part = std::min(sent, message.msg_iov->iov_len);
      message.msg_iov->iov_base = static_cast<char*>(message.msg_iov->iov_base) + part;
      message.msg_iov->iov_len -= part;
      sent -= part;
      if (message.msg_iov->iov_len == 0) {
        ++message.msg_iov;
        --message.msg_iovlen;
      }
    }
  }
  return true;
}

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

// The connection to the endpoint, whose place the endpoint may give to a
// newcomer: the bridge then connects again, repeats the agent's handshake (its
// answer goes nowhere) and sends again what was not answered, so the agent
// keeps its tools and sees nothing of it. While the endpoint refuses new
// connections busy, the bridge keeps trying, less often each time, and holds
// what the agent sends meanwhile.
struct Session {
  Endpoint endpoint;
  std::string first;  // the first line, its line feed included
  // Held while a line goes out and while the connection is replaced, so each
  // line goes whole on one connection, and one sent again went on the old one.
  std::mutex sending;
  int fd = -1;
  std::mutex state;
  std::optional<shell::Json> initialize;  // the agent's "initialize" request
  Line initialized;  // and its "notifications/initialized"
  // What the agent's lines kept here cost, held or waiting for their answer, at
  // most kMcpHeldLimit: past it the bridge reads no more from the agent (one
  // line read waits) until answers come or held lines go.
  size_t kept = 0;
  // Requests without an answer yet, in the order sent, by their id's key. A
  // tool call's may have acted before its connection ended: it is answered
  // (`if_ended`), not sent again.
  struct Waiting {
    Line line;
    // Sent only on a connection refused busy, which reads nothing past its
    // first request: a tool call goes again.
    bool unread = false;
    // A held line's place in `held` while the connection it went on may have
    // failed to take it; it is counted there meanwhile.
    std::optional<size_t> backlog;
  };
  std::list<Waiting> unanswered;
  std::map<std::string, std::list<Waiting>::iterator> by_key;
  std::optional<std::string> repeated;  // the key of the repeated "initialize"
  uint64_t repeats = 0;
  // Between connections (or refused busy): the agent's lines wait here, counted
  // in `kept`, and go out on the next connection.
  bool down = false;
  std::list<Line> held;
  // The held lines went out on a connection that failed to take them all: they
  // stay held (and counted) until that connection ends; those of them answered
  // meanwhile, by their place, go no more.
  bool backlog_out = false;
  std::set<size_t> backlog_answered;
  std::condition_variable room;
};

// How a request and its answer are matched: the id as JSON, a number as written.
std::string id_key(const shell::Json& id, const std::optional<std::string>& text) { return text ? *text : id.dump(); }

// The key of an answer's top-level id, read from its head as far as needed.
std::optional<std::string> answer_key(std::string_view line) {
  McpIdSkimmer skim(true);
  for (size_t at = 0; at < line.size() && !skim.found(); at += 4096) skim.feed(line.substr(at, 4096));
  auto id = skim.id();
  if (!id) return std::nullopt;
  return id_key(*id, skim.number_text());
}

// A line of the agent's as the bridge keeps it, read once.
Line read_agent_line(std::string text) {
  auto line = std::make_shared<AgentLine>();
  std::string_view view = text;
  while (view.substr(0, 3) == "\xEF\xBB\xBF") view.remove_prefix(3);
  McpMessage m = read_mcp_message(view);
  if (m.is_request() && m.id) {
    line->key = id_key(*m.id, m.id_text);
    if (m.call) line->if_ended = mcp_error_json(-32000, kMcpConnectionEnded, *m.id, m.id_text);
    if (m.method == "initialize" && text.size() <= kMcpShortLine) {
      shell::Json request = shell::Json::parse(view, nullptr, false);
      if (request.is_object()) line->initialize = std::move(request);
    }
  } else if (m.json && m.kind == McpMessage::Kind::Object && !m.has_id && m.method == "notifications/initialized") {
    line->initialized = true;
  }
  // Kept at its size: the reader's buffer may have grown to twice the line.
  if (text.capacity() > text.size() + text.size() / 8 + 64) text.shrink_to_fit();
  line->cost = text.size() + 2 * (line->key ? line->key->size() : 0) +
               (line->if_ended ? line->if_ended->size() : 0) + kMcpRequestCost;
  line->text = std::move(text);
  return line;
}

// A request no longer waits for its answer; answers the next. Called with `state` held.
std::list<Session::Waiting>::iterator forget(Session& s, std::list<Session::Waiting>::iterator it) {
  if (auto at = s.by_key.find(*it->line->key); at != s.by_key.end() && at->second == it) s.by_key.erase(at);
  if (!it->backlog) s.kept -= it->line->cost;
  s.room.notify_all();
  return s.unanswered.erase(it);
}

// What the agent sends, noted before it goes out; `backlog`, the place in
// `held` of a held line. Called with `state` held.
void note_sent(Session& s, const Line& line, std::optional<size_t> backlog = std::nullopt) {
  if (line->key) {
    if (auto old = s.by_key.find(*line->key); old != s.by_key.end()) forget(s, old->second);
    if (!backlog) s.kept += line->cost;
    s.by_key[*line->key] = s.unanswered.insert(s.unanswered.end(), {line, false, backlog});
    if (line->initialize) s.initialize = line->initialize;
  } else if (line->initialized) {
    s.initialized = line;
  }
}

// What a line from the endpoint is to the bridge.
enum class Answer { Pass, Repeated, RepeatedRefused, RefusedBusy, GaveWay };

// Whether an answer is the endpoint's refusal of a connection past its cap.
bool is_refused_busy(std::string_view line) {
  if (line.size() > 1024 || line.find(kMcpTooManyConnections) == std::string_view::npos) return false;
  shell::Json answer = shell::Json::parse(line, nullptr, false);
  return answer.is_object() && answer.contains("error") && answer["error"].is_object() &&
         answer["error"].contains("message") && answer["error"]["message"] == kMcpTooManyConnections;
}

// An answer came: its request no longer waits. The answer to the repeated
// handshake goes nowhere, and so does the endpoint's word that the connection
// gave way. Called with `state` held.
Answer note_answer(Session& s, std::string_view line) {
  if (line == mcp_gave_way_line()) return Answer::GaveWay;
  auto key = answer_key(line);
  if (!key) return Answer::Pass;
  bool repeated = s.repeated == key;
  if ((repeated || s.by_key.contains(*key)) && is_refused_busy(line)) {
    // Nothing sent on this connection reached the page (the agent's own first
    // request included); the agent's lines wait for the next.
    if (repeated) s.repeated.reset();
    for (auto& waiting : s.unanswered) waiting.unread = true;
    s.down = true;
    return Answer::RefusedBusy;
  }
  if (repeated) {
    s.repeated.reset();
    shell::Json answer = shell::Json::parse(line, nullptr, false);
    return answer.is_object() && answer.contains("result") ? Answer::Repeated : Answer::RepeatedRefused;
  }
  if (auto it = s.by_key.find(*key); it != s.by_key.end()) {
    if (it->second->backlog) s.backlog_answered.insert(*it->second->backlog);
    forget(s, it->second);
  }
  return Answer::Pass;
}

// A new connection in place of one the endpoint closed: the first line, the
// handshake again, then the requests not answered but tool calls, which are
// answered kMcpConnectionEnded (the endpoint closes only an idle connection to
// make room, but also one that stopped reading its answers). The reading side
// of it, or none when the program cannot be reached. The lines go one by one,
// not copied: those kept are all that the agent's lines cost.
int connect_again(Session& s, int reading) {
  std::lock_guard sending(s.sending);
  ::close(reading);
  int fd = connect_loopback(s.endpoint.port);
  if (fd < 0) return -1;
  std::string handshake = s.first;
  std::vector<Line> lines;
  {
    std::lock_guard state(s.state);
    std::optional<std::string> own;
    if (s.initialize) {
      own = id_key((*s.initialize)["id"], std::nullopt);
      if (!s.by_key.contains(*own)) {
        // Under an id of the bridge's own, so its answer is known and dropped.
        shell::Json again = *s.initialize;
        again["id"] = "zemro-bridge-" + std::to_string(++s.repeats);
        s.repeated = id_key(again["id"], std::nullopt);
        handshake += again.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + "\n";
        if (s.initialized) lines.push_back(s.initialized);
      }
    }
    for (auto it = s.unanswered.begin(); it != s.unanswered.end();) {
      if (!it->line->if_ended || it->unread) {
        it->unread = false;
        lines.push_back(it->line);
        ++it;
        continue;
      }
      {
        std::lock_guard lock(g_stdout);
        write_line_locked(*it->line->if_ended);
      }
      it = forget(s, it);
    }
    size_t place = 0;
    for (auto& line : s.held) {
      note_sent(s, line, place++);
      lines.push_back(line);
    }
  }
  int read_fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (read_fd < 0) {
    ::close(fd);
    return -1;
  }
  // A connection refused busy reads only its first request and closes, so a
  // backlog past what the sockets buffer fails to go: the held lines then stay
  // held until its refusal (or its end) is read, and go on the next one.
  bool sent = send_whole(fd, handshake);
  for (const auto& line : lines) sent = sent && send_line(fd, line->text);
  lines.clear();
  {
    std::lock_guard state(s.state);
    if (sent) {
      // The held lines now count as waiting for their answers, or go.
      for (auto& waiting : s.unanswered) {
        if (!waiting.backlog) continue;
        waiting.backlog.reset();
        s.kept += waiting.line->cost;
      }
      for (const auto& line : s.held) s.kept -= line->cost;
      s.held.clear();
      s.down = false;
    } else {
      s.backlog_out = true;
    }
  }
  if (sent) s.room.notify_all();
  ::close(s.fd);
  s.fd = fd;
  return read_fd;
}

// Socket to standard output, line by line; ends the whole process when the
// program cannot be reached any more, or standard output fails. A connection
// that carried something (an answer, or the handshake taken again) is replaced
// when it ends; the first one that carried nothing (a refused token) ends the
// bridge, and so do three new ones in a row that carried nothing. One refused
// busy is tried again after 100 ms, doubled each time up to kBusyWaitMost, for
// as long as the agent stays: the program still runs, and its connections give
// way to newcomers in turn; so is one that failed to take what was held for
// it, those lines held still. One that gave way took nothing that it did not
// answer: all of that goes again; with nothing of the agent's outstanding, the
// next connection waits for the agent's next line, so agents idle at the cap
// never push each other out in a ring.
constexpr std::chrono::milliseconds kBusyWaitFirst{100};
constexpr std::chrono::milliseconds kBusyWaitMost{3200};

[[noreturn]] void copy_to_stdout(Session& s, int fd) {
  int fruitless = 0;
  std::chrono::milliseconds busy_wait{0};
  for (bool first = true;; first = false) {
    bool fruitful = false;
    bool busy = false;
    bool gave_way = false;
    {
      LineReader reader(fd);
      std::string line;
      for (;;) {
        auto read = reader.next(line, kMcpLineLimit);
        if (read == LineReader::Read::TooLong) answer_and_end(mcp_error_reply_to_head(line, kMcpAnswerTooLong, true));
        // A last line without its line feed was cut off by the end: it goes nowhere.
        if (read != LineReader::Read::Line) break;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!is_nul_free_utf8(line)) break;
        Answer answer;
        {
          std::lock_guard state(s.state);
          answer = note_answer(s, line);
        }
        if (answer == Answer::RefusedBusy) busy = true;
        if (answer == Answer::RepeatedRefused || answer == Answer::RefusedBusy) continue;
        fruitful = true;
        // Its last line: the endpoint reads out what this side still sends until it closes.
        if (answer == Answer::GaveWay) {
          gave_way = true;
          break;
        }
        if (answer == Answer::Repeated) continue;
        std::lock_guard lock(g_stdout);
        if (!write_line_locked(line)) std::_Exit(0);
      }
    }
    bool idle = false;
    {
      std::lock_guard state(s.state);
      s.down = true;
      if (s.backlog_out) {
        // Sending failed: the held lines wait for the next connection, but those answered.
        s.backlog_out = false;
        busy = true;
        for (auto it = s.unanswered.begin(); it != s.unanswered.end();) it = it->backlog ? forget(s, it) : std::next(it);
        size_t place = 0;
        for (auto it = s.held.begin(); it != s.held.end(); ++place) {
          if (!s.backlog_answered.contains(place)) {
            ++it;
            continue;
          }
          s.kept -= (*it)->cost;
          it = s.held.erase(it);
        }
        s.backlog_answered.clear();
        s.room.notify_all();
      }
      if (gave_way) {
        for (auto& waiting : s.unanswered) waiting.unread = true;
        idle = s.unanswered.empty() && s.held.empty();
      }
    }
    if (idle) {
      {
        std::lock_guard sending(s.sending);
        ::close(fd);
        ::close(s.fd);
        s.fd = fd = -1;
      }
      std::unique_lock state(s.state);
      s.room.wait(state, [&] { return !s.held.empty(); });
    }
    if (busy) {
      fruitless = 0;
      busy_wait = std::min(busy_wait == busy_wait.zero() ? kBusyWaitFirst : busy_wait * 2, kBusyWaitMost);
      std::this_thread::sleep_for(busy_wait);
    } else {
      busy_wait = busy_wait.zero();
      fruitless = fruitful ? 0 : fruitless + 1;
      if ((first && !fruitful) || fruitless > 3) break;
      if (fruitless > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * fruitless));
    }
    fd = connect_again(s, fd);
    if (fd < 0) std::_Exit(0);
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

  // Lives as long as the process: its reader thread ends the process itself.
  auto* session = new Session;
  Session& s = *session;
  s.endpoint = *endpoint;
  s.first = endpoint->token;
  if (panel) s.first += panel->empty() ? std::string(" panel") : " panel " + *panel;
  s.first.push_back('\n');
  if (!send_whole(fd, s.first)) {
    ::close(fd);
    return not_running();
  }
  int reading = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (reading < 0) {
    ::close(fd);
    return 1;
  }
  s.fd = fd;
  try {
    std::thread([&s, reading] { copy_to_stdout(s, reading); }).detach();
  } catch (const std::exception&) {
    ::close(reading);
    ::close(fd);
    return 1;
  }

  LineReader in(STDIN_FILENO);
  std::string text;
  bool last = false;
  while (!last && read_stdin_line(in, text, last)) {
    Line line = read_agent_line(std::move(text));
    {
      std::unique_lock state(s.state);
      s.room.wait(state, [&] { return s.kept + line->cost <= kMcpHeldLimit; });
    }
    std::lock_guard sending(s.sending);
    {
      std::lock_guard state(s.state);
      if (s.down) {
        s.kept += line->cost;
        s.held.push_back(std::move(line));
        s.room.notify_all();  // a bridge whose connection gave way idle connects again now
        continue;
      }
      note_sent(s, line);
    }
    // A line the endpoint did not take goes again on the next connection, if it
    // was a request; the program gone, the reader ends the process.
    send_line(s.fd, line->text);
  }
  std::lock_guard sending(s.sending);
  ::close(s.fd);
  return 0;
}

}  // namespace zemro
