#pragma once
// The loopback tool endpoint for agents, and the stdio bridge mode.
//
// The agents' tools live in the main window's page. An agent starts this
// executable with "--mcp" as its tool server; that bridge connects to the
// endpoint here, proves itself with the token of mcp-endpoint.json, and every
// further request becomes an "mcp-request" event for the main window, answered
// through `mcp_reply`. Lines are relayed as they are; the relay reads each once
// without building it (desktop/mcp_message.h) to keep from the page what it
// would not act on: notifications and responses go nowhere, and a line that is
// no JSON, nests too deep or is a batch is answered by the relay itself.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "desktop/agent_launch.h"
#include "desktop/mcp_message.h"
#include "shell/app.h"

namespace zemro {

// Requests that wait for the page to become ready; one more gets "still starting".
inline constexpr size_t kMcpQueueLimit = 256;
// Connections that have not yet shown the token; a further one closes the oldest
// of them that has not sent a whole first line (or else one refused for a full
// waiting room), so silent connections never keep a bridge out, and one whose
// token line is in is never closed unheard.
inline constexpr int kMcpPendingHandshakes = 32;
// Connections that showed the token and hold a place, at once: each costs two
// descriptors and two threads.
inline constexpr size_t kMcpConnections = 64;
// Past the cap a newcomer waits, its lines unread, first come first served with
// at most kMcpWaitingConnections in all, and gets a place within
// kMcpBusyTurnSeconds of its arrival. Places turn over in the order they were
// taken: while a newcomer waits, the connection placed longest is due, and one
// more, next in that order, for each kMcpIdleGraceMs the newcomer has waited. A
// due one gives way at its next boundary: at once when idle (nothing waiting,
// at the page or queued to go out), else instead of starting its next request.
// One that reaches none comes due busy once it has been busy for
// kMcpBusyTurnSeconds with no rest of kMcpIdleGraceMs and the first newcomer has
// waited kMcpBusyWaitSeconds: then an idle one first, else the one holding
// most, then the one busy longest. A busy stretch a newcomer saw does not start
// again while one waits, so every connection there at its arrival gives way or
// comes due within kMcpBusyTurnSeconds, and those ahead of it are fewer than the
// places. So each connection gives way once a round of the places, whether it
// rests or never does, and one that just came (a bridge that connected again
// after giving way) keeps its place until those before it have given theirs.
//
// Giving way, a connection hands the page nothing more, its requests still
// waiting in the relay are dropped, what the page holds is answered (for at most
// kMcpSendSeconds), and then it gets the line mcp_gave_way_line() and its end: so
// no request it sent and got no answer to reached the page, and the stdio bridge
// sends each again on a new connection, tool calls too, and its agent sees
// nothing. One whose page answers do not come in time ends without that line.
// While giving way it still counts a connection, not a place: at most one per
// place per kMcpBusyTurnSeconds gives way busy, so at most kMcpConnections more.
//
// A newcomer finding kMcpWaitingConnections waiting is answered
// kMcpTooManyConnections (its first request, read within the handshake's 5 s)
// and closed; the bridge tries again, less often each time. Open: a program with
// the token that keeps every place busy and the waiting room full at once (it
// must connect again as fast as places come due) can still keep a newcomer out.
inline constexpr size_t kMcpWaitingConnections = 32;
inline constexpr int kMcpIdleGraceMs = 1000;
inline constexpr int kMcpBusyTurnSeconds = 10;
inline constexpr int kMcpBusyWaitSeconds = 5;
// The longest line of the tool protocol (16 MiB, well above any tool call or
// answer): at the endpoint a longer one closes its connection before more of it
// is read; the bridge answers it and ends, either way.
inline constexpr size_t kMcpLineLimit = size_t{16} << 20;
// A connection reads a line up to kMcpShortLine freely; past it, only while it
// holds one of kMcpLongLines places shared by all connections. It waits for a
// place at most kMcpLongLineSeconds, reading nothing; then the line is passed
// over unkept, read only for its id (McpIdSkimmer), and answered
// kMcpLongLinesBusy with it. A place
// is held for kMcpLongLineSeconds at most, however the line trickles in: a line
// not whole by then is answered kMcpLineTooSlow and its connection closed.
inline constexpr size_t kMcpShortLine = size_t{64} << 10;
inline constexpr int kMcpLongLines = 4;
inline constexpr int kMcpLongLineSeconds = 10;
// What reading lines holds at most, beside what requests hold (kMcpHeldTotal)
// and what replies wait for (kMcpRepliesTotal): each connection's buffer of up
// to kMcpShortLine, and the long lines being read, each up to kMcpLineLimit and
// for a moment a copy beside it, as its buffer doubles or a request's is cut to
// its size (132 MiB in all). A long buffer goes with its place (see
// kMcpLongLines), and large blocks are mappings of their own
// (platform/heap.h), so it goes back to the system too: nothing of a long line
// that was not handed on stays resident after it.
inline constexpr size_t kMcpReadingBound = kMcpConnections * kMcpShortLine + size_t{kMcpLongLines} * 2 * kMcpLineLimit;
// What one connection's requests may hold in the relay at once, and what all
// connections' may: requests waiting for the page, or handed to it and not yet
// answered. A request counts the relay's copy as allocated, the page's copy and
// kMcpRequestCost for its keeping, and what the page builds of it (see
// kMcpContainerCost); the page gets a long one in pieces, so no
// other copy of it is held whole. A request past either bound is answered
// kMcpTooMuchWaiting or kMcpAllBusy and goes no further; the connection stays
// open (unless the id is too large to repeat, kMcpIdBytes: then it ends). While nothing is held a request within kMcpHeldLimit always goes, so a
// line of text at the line limit fits.
inline constexpr size_t kMcpHeldLimit = size_t{64} << 20;
inline constexpr size_t kMcpHeldTotal = size_t{128} << 20;
inline constexpr size_t kMcpRequestCost = 512;
// What the page's parse of a request builds beside its text, counted too: an
// object or array takes about 80 bytes of its heap, a number, short string or
// key about 16, so 16 MiB of "[]," builds 450 MiB. A request that alone would
// cost more than kMcpHeldLimit is answered kMcpTooManyValues and goes no further.
inline constexpr size_t kMcpContainerCost = 80;
inline constexpr size_t kMcpValueCost = 16;
// Requests of one connection held at once (waiting for the page or at it); one
// more is answered kMcpTooMuchWaiting.
inline constexpr size_t kMcpConnectionRequests = 32;
// A request line longer than this goes to the page in pieces of at most this
// size. The page is handed at most kMcpPageBacklog bytes of events it has not
// yet run (at least one event), a request or piece of each waiting connection
// in turn, so one connection's long lines never keep another's out.
inline constexpr size_t kMcpPiece = size_t{1} << 20;
inline constexpr size_t kMcpPageBacklog = size_t{1} << 20;
// Requests handed to the page and not yet answered, of all connections together
// and of one, counted from a request's first piece: the page works through all
// it holds before a newcomer's request, and it answers one connection's
// requests one after another anyway. The rest wait in the relay (counted as
// above) and are handed on in turn, a connection at a time.
inline constexpr size_t kMcpPageRequests = 32;
inline constexpr size_t kMcpPageRequestsEach = 4;
inline constexpr const char* kMcpTooMuchWaiting =
    "Zemro's window has not yet taken this connection's earlier requests. Wait for their answers, then try again.";
inline constexpr const char* kMcpTooManyValues =
    "This message holds more objects, arrays and values than Zemro reads at once. Send less at once.";
inline constexpr const char* kMcpAllBusy =
    "Zemro's window has not yet taken the requests of its other tool connections. Wait a moment, then try again.";
inline constexpr const char* kMcpTooManyConnections =
    "Zemro has as many tool connections open as it takes. Wait a moment, or close an agent you no longer use, then "
    "try again.";
inline constexpr const char* kMcpLongLinesBusy =
    "Zemro is reading other long messages of its tool connections. Wait a moment, then send this one again.";
inline constexpr const char* kMcpLineTooSlow =
    "This message came too slowly for Zemro to keep reading it, so the tool connection ends. Send it in one go.";
// Replies queued for one connection that does not read, and for all connections
// together, counted as allocated: past the first the connection is closed;
// past the second, the connections holding most are closed until the reply fits.
inline constexpr size_t kMcpReplyBacklog = size_t{32} << 20;
inline constexpr size_t kMcpRepliesTotal = size_t{64} << 20;
// How long a reply may wait for a connection that does not read before that
// connection is closed.
inline constexpr int kMcpSendSeconds = 10;
inline constexpr const char* kMcpGaveWay =
    "Zemro gave this tool connection's place to another agent. Nothing it sent and got no answer to was taken; "
    "connect again and send it again.";
// The last line of a connection that gave way: a notification (method
// "notifications/message", level "warning", logger "zemro", data kMcpGaveWay).
const std::string& mcp_gave_way_line();
inline constexpr const char* kMcpStillStarting = "Zemro on this computer is still starting. Try again in a moment.";
inline constexpr const char* kMcpPageReloaded =
    "Zemro's window reloaded before this tool call finished. Check whether it took effect before trying again.";
inline constexpr const char* kMcpConnectionEnded =
    "Zemro's tool connection was closed before this tool call finished. Check whether it took effect before trying "
    "again.";
inline constexpr const char* kMcpNotRunning = "Zemro is not running. Open the Zemro app on this computer and try again.";
inline constexpr const char* kMcpRequestTooLong =
    "This message is longer than Zemro takes on one line (16 MiB), so the tool connection ends. Send less at once.";
inline constexpr const char* kMcpAnswerTooLong =
    "Zemro's answer is longer than the tool connection carries on one line (16 MiB), so the connection ends. Ask "
    "for less at once.";

// What one connection's requests hold, against kMcpHeldLimit and
// kMcpConnectionRequests.
// A request answered by the page counts among `requests` until its answer is
// queued to go out, so its connection never looks idle in between.
struct McpHolding {
  std::atomic<size_t> bytes{0};
  std::atomic<size_t> requests{0};
};

// One received request (a line the page answers), the payload of "mcp-request".
struct McpRequest {
  uint64_t conn = 0;
  uint64_t seq = 0;  // the relay's own number for the line, which the page's answer names
  std::string line;
  bool panel = false;
  std::optional<std::string> window;
  std::optional<std::string> chat;
  // What the relay read of the line, not sent: its id where readable (for the
  // relay's own answers) and whether it is a "tools/call".
  std::optional<shell::Json> id;
  std::optional<std::string> id_text;  // a number id's bytes as sent, which answers repeat
  bool call = false;
  // What it holds of kMcpHeldLimit and one of kMcpConnectionRequests, counted in
  // `holder` (its connection's), and of kMcpHeldTotal (the relay's `held`), until
  // the page answers it, the connection ends before it was handed over, or a new
  // page drops it.
  size_t held = 0;
  std::shared_ptr<McpHolding> holder;
  // How much of `line` the page has been handed in pieces so far.
  size_t sent = 0;
};

// {conn, line, panel, seq, window?, chat?, more?, cut?} for a piece of the
// request's line: `more` on every piece but the last, `cut` on a last piece
// after which the rest never comes (its connection went away).
std::string mcp_request_json(const McpRequest& request, std::string_view piece, bool more = false, bool cut = false);

// A request handed to the page whose answer has not come back yet.
struct McpInFlight {
  McpRequest request;
  uint64_t page = 0;  // the page load it was handed to
};

// One authenticated connection: its socket and the queue of replies its own
// writer thread sends, so a client that stops reading holds up nobody else.
struct McpConnection;

// Shared by the accepting thread, every connection thread and the commands.
// Each mutex guards only its own members, and none is held while a socket is
// written. Events are sent under `backlog_mutex`, so the page sees requests in
// the order the relay hands them.
struct McpRelay {
  std::mutex conns_mutex;
  std::map<uint64_t, std::shared_ptr<McpConnection>> conns;  // connection id → its replies' way out
  std::atomic<uint64_t> next_conn{0};
  // Newcomers waiting for a place past kMcpConnections, by ticket, the first
  // served first; behind `conns_mutex`, and woken by `place_freed`.
  std::condition_variable place_freed;
  std::deque<uint64_t> newcomers;
  uint64_t next_ticket = 0;
  // How many wait, read by connections without `conns_mutex`.
  std::shared_ptr<std::atomic<size_t>> waiting_newcomers = std::make_shared<std::atomic<size_t>>(0);
  // While a newcomer waits, connections with a lower id (placed before it) are
  // due: each gives way at its next request instead of taking it.
  std::shared_ptr<std::atomic<uint64_t>> due_below = std::make_shared<std::atomic<uint64_t>>(0);
  // kMcpIdleGraceMs, kMcpBusyTurnSeconds, kMcpBusyWaitSeconds and how long a
  // connection giving way waits for the page's answers; tests shorten them.
  std::chrono::milliseconds idle_grace{kMcpIdleGraceMs};
  std::chrono::milliseconds busy_turn{std::chrono::seconds(kMcpBusyTurnSeconds)};
  std::chrono::milliseconds busy_wait{std::chrono::seconds(kMcpBusyWaitSeconds)};
  std::chrono::milliseconds leave_time{std::chrono::seconds(kMcpSendSeconds)};
  std::atomic<uint64_t> next_seq{0};
  std::atomic<size_t> held{0};     // what all requests hold, against kMcpHeldTotal
  // What all reply queues hold, against kMcpRepliesTotal; shared with each
  // connection's writer, which may outlive its registration.
  std::shared_ptr<std::atomic<size_t>> replies = std::make_shared<std::atomic<size_t>>(0);
  // Connections reading a line past kMcpShortLine, at most kMcpLongLines.
  std::mutex long_mutex;
  std::condition_variable long_freed;
  int long_lines = 0;
  std::chrono::milliseconds long_line_time{std::chrono::seconds(kMcpLongLineSeconds)};  // tests shorten it
  std::mutex endpoint_mutex;
  std::optional<std::filesystem::path> endpoint;
  std::mutex backlog_mutex;
  bool ready = false;
  // Requests not yet (wholly) handed to the page, per connection in arrival
  // order; `turns` lists the connections among them, the next to be served first.
  std::map<uint64_t, std::deque<McpRequest>> waiting;
  std::deque<uint64_t> turns;
  size_t waiting_count = 0;  // at most kMcpQueueLimit while the page is not ready
  // A page that goes away takes its unanswered requests with it: they are kept
  // here until its successor is ready, then handed over again.
  std::deque<McpInFlight> in_flight;  // hand-over order
  size_t page_backlog = 0;            // bytes of events this page has not yet run
  uint64_t page = 0;                  // main window page loads begun so far
  // Requests this page was handed (a first piece at least) and has not answered,
  // against kMcpPageRequests, and per connection against kMcpPageRequestsEach. A
  // connection at its own bound leaves `turns` until one of them is answered.
  size_t at_page = 0;
  std::map<uint64_t, size_t> at_page_of;
  // Turns by start tags: each request handed counts one on its connection's tag,
  // and a connection that had nothing waiting starts at the tag last handed, so
  // a newcomer goes next rather than after a round of the busy connections.
  uint64_t tag_now = 0;
  std::map<uint64_t, uint64_t> tags;

  // Set at start-up: how an event reaches the page, and the chat a window holds.
  // `emit` runs under `backlog_mutex`; it calls `ran` (never within the call)
  // once the page has run the event or it was dropped.
  std::function<void(std::string payload, std::function<void()> ran)> emit;
  std::function<std::optional<std::string>(const std::string& label)> window_chat;
};

// What the first line of a connection declares.
struct FirstLine {
  std::string token;
  bool panel = false;
  std::optional<std::string> window;
};

// Reads the first line (its line end and trailing white space already allowed):
// "<token>", "<token> panel", "<token> panel main" or "<token> panel win-<digits>".
// Any other form yields the whole trimmed line as the token, which then fails
// the token check.
FirstLine parse_first_line(std::string_view line);

// The endpoint record: exactly {"port":N,"token":"…"}.
struct Endpoint {
  uint16_t port = 0;
  std::string token;
};
std::string endpoint_json(const Endpoint& endpoint);
// Reads the record; none for text that is not JSON, a missing or repeated member,
// a port outside 0..65535 or a token that is no string. Other members are ignored.
std::optional<Endpoint> parse_endpoint(std::string_view text);
// Writes the record readable by the user alone (0600), through a temporary file
// renamed over the old one; answers the error text on failure.
std::optional<std::string> write_endpoint_file(const std::filesystem::path& path, const Endpoint& endpoint);

// Sends all of `data` on a socket, retrying interrupted writes; false on failure
// (errno tells why). Never raises SIGPIPE.
bool send_whole(int socket, std::string_view data);

// The connections still showing no token, oldest first: the accepting thread
// closes one when a new one would pass kMcpPendingHandshakes.
struct McpHandshakes {
  // Silent until its first line was read; heard while it is judged; refused
  // once it showed the token with the waiting room full.
  enum class State { Silent, Heard, Refused };
  struct Pending {
    int socket;
    State state = State::Silent;
  };
  std::mutex mutex;
  std::deque<Pending> sockets;
};

// Serves one accepted connection until its input ends, then closes it: handshake
// (first line within 5 s), registration in `conns` (past kMcpConnections once a
// place is given, or the refusal of its first request), relaying of every request (a line over
// kMcpLineLimit ends the connection, one that is not UTF-8 is answered -32700
// first).
// `handshakes`, when given, holds the socket until its first line was judged.
void serve_mcp_connection(McpRelay& relay, int socket, const std::string& token,
                          McpHandshakes* handshakes = nullptr);
// Accepts connections on a listening socket and serves each on a thread of its
// own, until the listener is shut down.
void accept_mcp_connections(const std::shared_ptr<McpRelay>& relay, int listener, const std::string& token);
// Queues one reply line for an open connection and answers at once; the error
// text otherwise ("closed", also for a connection given up as not reading). With
// `seq`, the line answers that request, which gives back what it held even when
// its connection has closed: an answer to a request no longer in flight
// (answered already) is dropped, and an empty one only gives back. Lines
// without one always go out.
std::optional<std::string> send_mcp_reply(McpRelay& relay, uint64_t conn, std::string_view line,
                                          std::optional<uint64_t> seq = std::nullopt);
// Marks the page ready and hands on what waited: on each connection first the
// requests an earlier page took but never answered (a "tools/call" among them
// is answered with kMcpPageReloaded instead, since it may have acted), then the
// rest, in order; connections in turn.
void set_mcp_ready(McpRelay& relay);
// The main window's page starts loading: requests wait from now on, and what
// the old page holds unanswered is handed over again once the new one is ready.
void withdraw_mcp_page(McpRelay& relay);

// Creates and registers the relay, opens the listener on 127.0.0.1, writes
// mcp-endpoint.json and starts accepting; answers an error that stops start-up.
std::optional<std::string> start_mcp_endpoint(shell::App& app);
void clear_mcp_ready(shell::App& app);
// How an agent started for the window with this label reaches the tools: this
// executable with "--mcp", the endpoint file, "--panel" and the label; the error
// text ("not started") while the endpoint is not up.
std::variant<BridgeCommand, std::string> agent_mcp_bridge(McpRelay& relay, const std::string& label);
// Removes mcp-endpoint.json on a normal quit, when it still holds this run's token,
// so a bridge started later never reaches whatever took the old port.
void remove_mcp_endpoint_file();

// The stdio bridge: answers the process's exit code. Writes nothing to standard
// error. When the endpoint closes a connection that carried answers, the bridge
// connects again with the same port and token, repeats the agent's handshake
// under an id of its own (whose answer it drops) and sends again the requests
// not answered; a tool call among them is answered kMcpConnectionEnded instead,
// unless the connection ended with mcp_gave_way_line(), which says none of them
// was taken. Such a connection with nothing outstanding is replaced only when
// the agent next sends. A connection refused kMcpTooManyConnections (a first
// one too) is tried again with a growing pause for as long as standard input
// is open, the agent's lines held meanwhile. What it keeps of them, held or
// sent and not yet answered, costs at most kMcpHeldLimit together: past it the
// bridge reads no more from the agent until answers come or held lines go. A line past kMcpLineLimit, from standard input or from the endpoint, is
// read no further: it is answered with kMcpRequestTooLong or kMcpAnswerTooLong
// where its id can be read (mcp_error_reply_to_head), and the process ends with 0;
// so does a line of standard input that is not UTF-8, answered -32700.
int mcp_bridge_client(const std::optional<std::string>& endpoint_file, const std::optional<std::string>& panel);

}  // namespace zemro
