#pragma once
// The loopback tool endpoint for agents, and the stdio bridge mode.
//
// The agents' tools live in the main window's page. An agent starts this
// executable with "--mcp" as its tool server; that bridge connects to the
// endpoint here, proves itself with the token of mcp-endpoint.json, and every
// further line becomes an "mcp-request" event for the main window, answered
// through `mcp_reply`. Lines are relayed as they are: the relay parses a request
// only to build its own error reply.
#include <atomic>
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
#include "shell/app.h"

namespace zemro {

// Requests that wait for the page to become ready; one more gets "still starting".
inline constexpr size_t kMcpQueueLimit = 256;
// Connections that have not yet shown the token; a further one closes the oldest
// of them, so silent connections never keep a bridge out.
inline constexpr int kMcpPendingHandshakes = 32;
// The longest line of the tool protocol (16 MiB, well above any tool call or
// answer): at the endpoint a longer one closes its connection before more of it
// is read; the bridge answers it and ends, either way.
inline constexpr size_t kMcpLineLimit = size_t{16} << 20;
// What one connection's requests may hold in the relay at once: lines waiting
// for the page to be ready, handed to it and not yet answered, or on their way
// to it. A line counts its bytes twice (the relay's copy and the page's event)
// and kMcpRequestCost for its keeping. A request past it is answered
// kMcpTooMuchWaiting and goes no further; the connection stays open. The first
// request always goes, so one line at the limit fits.
inline constexpr size_t kMcpHeldLimit = size_t{64} << 20;
inline constexpr size_t kMcpRequestCost = 512;
inline constexpr const char* kMcpTooMuchWaiting =
    "Zemro's window has not yet taken this connection's earlier requests. Wait for their answers, then try again.";
// Replies waiting for one connection that does not read; past this the
// connection is closed.
inline constexpr size_t kMcpReplyBacklog = size_t{32} << 20;
// How long a reply may wait for a connection that does not read before that
// connection is closed.
inline constexpr int kMcpSendSeconds = 10;
inline constexpr const char* kMcpStillStarting = "Zemro on this computer is still starting. Try again in a moment.";
inline constexpr const char* kMcpPageReloaded =
    "Zemro's window reloaded before this tool call finished. Check whether it took effect before trying again.";
inline constexpr const char* kMcpNotRunning = "Zemro is not running. Open the Zemro app on this computer and try again.";
inline constexpr const char* kMcpRequestTooLong =
    "This message is longer than Zemro takes on one line (16 MiB), so the tool connection ends. Send less at once.";
inline constexpr const char* kMcpAnswerTooLong =
    "Zemro's answer is longer than the tool connection carries on one line (16 MiB), so the connection ends. Ask "
    "for less at once.";

// One received line, the payload of "mcp-request".
struct McpRequest {
  uint64_t conn = 0;
  uint64_t seq = 0;  // the relay's own number for the line, which the page's answer names
  std::string line;
  bool panel = false;
  std::optional<std::string> window;
  std::optional<std::string> chat;
  // What the relay read of the line, not sent: a request the page answers (it
  // has an id and is no response), and whether it is a "tools/call".
  bool answered = false;
  bool call = false;
  // What it holds of its connection's kMcpHeldLimit, counted in `holder` (the
  // connection's) until the page answers it, or for one the page does not answer,
  // until the page has it.
  size_t held = 0;
  std::shared_ptr<std::atomic<size_t>> holder;
};

// {conn, line, panel, seq, window?, chat?}: an absent window or chat is left out.
shell::Json mcp_request_json(const McpRequest& request);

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
// the order the relay took them.
struct McpRelay {
  std::mutex conns_mutex;
  std::map<uint64_t, std::shared_ptr<McpConnection>> conns;  // connection id → its replies' way out
  std::atomic<uint64_t> next_conn{0};
  std::atomic<uint64_t> next_seq{0};
  std::mutex endpoint_mutex;
  std::optional<std::filesystem::path> endpoint;
  std::mutex backlog_mutex;
  bool ready = false;
  std::deque<McpRequest> queue;  // at most kMcpQueueLimit, arrival order
  // A page that goes away takes its unanswered requests with it: they are kept
  // here until its successor is ready, then handed over again.
  std::deque<McpInFlight> in_flight;  // hand-over order
  uint64_t page = 0;                  // main window page loads begun so far

  // Set at start-up: how a request reaches the page, and the chat a window holds.
  // `emit` runs under `backlog_mutex` and calls `handed` (when given) once the
  // page holds the event, from any thread but never under that mutex.
  std::function<void(const McpRequest&, std::function<void()> handed)> emit;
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

// The -32000 error answer for a received line, compact with sorted members
// ({"error":{"code":-32000,"message":…},"id":…,"jsonrpc":"2.0"}); none for text
// that is not JSON and for a message without an "id" member (a notification).
std::optional<std::string> mcp_error_reply(std::string_view line, std::string_view message);

// The same answer for a line cut at kMcpLineLimit, from its head: only when the
// head holds the message's top-level "id" whole (the first one given, neither an
// object nor an array, and a number only with more after it); none otherwise.
std::optional<std::string> mcp_error_reply_to_head(std::string_view head, std::string_view message);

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
// closes the oldest when a new one would pass kMcpPendingHandshakes.
struct McpHandshakes {
  std::mutex mutex;
  std::deque<int> sockets;
};

// Serves one accepted connection until its input ends, then closes it: handshake
// (first line within 5 s), registration in `conns`, relaying of every line (a
// line over kMcpLineLimit, or one that is not UTF-8, ends the connection).
// `handshakes`, when given, holds the socket until its first line was judged.
void serve_mcp_connection(McpRelay& relay, int socket, const std::string& token,
                          McpHandshakes* handshakes = nullptr);
// Accepts connections on a listening socket and serves each on a thread of its
// own, until the listener is shut down.
void accept_mcp_connections(const std::shared_ptr<McpRelay>& relay, int listener, const std::string& token);
// Queues one reply line for an open connection and answers at once; the error
// text otherwise ("closed", also for a connection given up as not reading). With
// `seq`, the line answers that request: an answer to a request no longer in
// flight (answered already) is dropped. Lines without one always go out.
std::optional<std::string> send_mcp_reply(McpRelay& relay, uint64_t conn, std::string_view line,
                                          std::optional<uint64_t> seq = std::nullopt);
// Marks the page ready and hands on what waited: first the requests an earlier
// page took but never answered (a "tools/call" among them is answered with
// kMcpPageReloaded instead, since it may have acted), then the queue, in order.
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
// error. A line past kMcpLineLimit, from standard input or from the endpoint, is
// read no further: it is answered with kMcpRequestTooLong or kMcpAnswerTooLong
// where its id can be read (mcp_error_reply_to_head), and the process ends with 0.
int mcp_bridge_client(const std::optional<std::string>& endpoint_file, const std::optional<std::string>& panel);

}  // namespace zemro
