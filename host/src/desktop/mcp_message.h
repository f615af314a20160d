#pragma once
// What the tool endpoint and the stdio bridge read of one JSON-RPC line, and
// the error answers they write themselves. A line is read once by a SAX reader
// that builds no tree: it costs the line's longest token and one bit per level
// of nesting, whatever the line holds; past kMcpDepthLimit levels it is refused,
// though read on to its end for its id.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace zemro {

// Deeper than this a line is refused unread (-32600), as the command channel
// refuses a body: no tool call nests so far, and the page would parse it whole.
inline constexpr int kMcpDepthLimit = 512;
// An id is read only while small: JSON-RPC ids are strings, numbers or null.
inline constexpr size_t kMcpIdBytes = 4096;
// A batch's members are answered one by one only up to this many ids.
inline constexpr size_t kMcpBatchAnswers = 1024;

inline constexpr const char* kMcpParseError = "Parse error";
inline constexpr const char* kMcpNotUtf8 =
    "This line is not UTF-8 text, which is all the tool connection carries, so the connection ends.";
inline constexpr const char* kMcpTooDeep =
    "This message nests more than 512 levels deep, which Zemro does not read. Send it flatter.";
inline constexpr const char* kMcpNoBatches =
    "Zemro takes one JSON-RPC message per line, not batches. Send each request on a line of its own.";

// One line as read, never held as a tree.
struct McpMessage {
  enum class Kind { Other, Object, Array };
  bool json = false;      // the line is exactly one JSON value
  bool too_deep = false;  // nested past kMcpDepthLimit: refused, so `json` is false
  Kind kind = Kind::Other;
  // For an object: its members as the page reads them.
  bool has_id = false;
  bool has_method = false;
  bool has_outcome = false;  // "result" or "error"
  bool call = false;         // "method" is "tools/call"
  std::string method;        // "method" when it is a short string
  // The object's "id" (the last given, as the page reads it) when it was read whole and small.
  std::optional<shell::Json> id;
  // A number id's bytes as sent: the page reads it as a double, and the
  // answers repeat it exactly (an integer past 2^53 or 2^64, one past a double).
  std::optional<std::string> id_text;
  // For an array (a batch): the ids of its members that have one and are no
  // response, in order, unless more than kMcpBatchAnswers or one too large to
  // read (`ids_cut`); `text` is a number id's bytes as sent, `member` its place.
  struct MemberId {
    shell::Json id;
    std::optional<std::string> text;
    size_t member = 0;
  };
  std::vector<MemberId> member_ids;
  bool ids_cut = false;
  size_t members = 0;    // a batch's members
  size_t responses = 0;  // of them responses, which nobody answers
  // What the page builds of it: objects and arrays, and every other value and key.
  size_t containers = 0;
  size_t values = 0;

  // A request the page answers: an object with an id that is no response.
  bool is_request() const { return json && kind == Kind::Object && has_id && (has_method || !has_outcome); }
  // A response ("result" or "error" and no "method"): nobody answers it.
  bool is_response() const { return kind == Kind::Object && has_outcome && !has_method; }
  // A batch of responses only: answered by nothing, as each alone would be.
  bool only_responses() const { return kind == Kind::Array && members > 0 && responses == members; }
};

// Removes the byte-order marks a line begins with: the page's JSON.parse takes
// none, and the reader passes over one, so none may be left for either.
void strip_byte_order_marks(std::string& line);

// Reads a whole line. Bytes that are not UTF-8 make it no JSON; what came
// before them (an id) is still read.
McpMessage read_mcp_message(std::string_view line);

// {"error":{"code":…,"message":…},"id":…,"jsonrpc":"2.0"}: compact, members sorted.
// With `id_text` (a number id's bytes as sent) the id is written as that.
std::string mcp_error_json(int code, std::string_view message, const shell::Json& id,
                           const std::optional<std::string>& id_text = std::nullopt);

// The -32000 error answer for a received line, compact with sorted members
// ({"error":{"code":-32000,"message":…},"id":…,"jsonrpc":"2.0"}); none for text
// that is not JSON and for a message without an "id" member (a notification).
// A batch gets one such answer per member with an id that is no response
// (code -32600 and kMcpNoBatches instead), or one with a null id when it names
// none, and none when every member is a response. A response ("result" or
// "error", no "method") gets none.
std::optional<std::string> mcp_error_reply(std::string_view line, std::string_view message);
std::optional<std::string> mcp_error_reply(const McpMessage& message, std::string_view text);

// What the endpoint and the bridge answer themselves for a line the page never
// sees: -32700 for one that is no JSON, -32600 for one nested too deep and for
// a batch, each naming the id where it could be read (null otherwise); none
// for any other line, and none for a response.
std::optional<std::string> mcp_refusal(const McpMessage& message);

// The same -32000 answer for a line cut at kMcpLineLimit, from its head: only
// when the head holds the message's top-level "id" whole (the first one given,
// and a number only with more after it) and is no response so far; none otherwise.
// `instead_of_answer`: the head is an answer cut at the limit, so the error
// takes its place with its id (a response is no exception then).
std::optional<std::string> mcp_error_reply_to_head(std::string_view head, std::string_view message,
                                                   bool instead_of_answer = false);

// The top-level "id" of a line read in pieces as they come, holding nothing of
// the line but the id's own bytes: for a line passed over unkept, which may name
// its id anywhere (the official SDK writes it last). The last one given counts,
// as the page reads it; none when the line is no object, or the id is larger
// than kMcpIdBytes or no JSON value. The rest of the line is not checked.
class McpIdSkimmer {
 public:
  void feed(std::string_view bytes);
  std::optional<shell::Json> id() const;
  // The id's bytes as sent, when `id` is a number.
  std::optional<std::string> number_text() const;
  // Whether the line is an object naming an id at all (`id` may still be none).
  bool named() const { return object_ && !dead_ && named_; }
  // Whether it is a response so far: "result" or "error" and no "method".
  bool response() const { return object_ && !dead_ && outcome_ && !method_; }
  // Whether the line is a batch (its members' ids are not read).
  bool batch() const { return batch_; }
  // Whether an id was read to its end (the first one, with `first`).
  bool found() const { return taken_; }
  // With `first`, the first id given counts, as for a line's head.
  explicit McpIdSkimmer(bool first = false) : first_(first) {}

 private:
  enum class At { Key, InKey, Colon, Value };
  void take();
  size_t depth_ = 0;
  bool in_string_ = false;
  bool escape_ = false;
  bool object_ = false;  // the line's value is an object, so far the only one
  bool dead_ = false;
  At at_ = At::Key;
  std::string key_;
  bool capturing_ = false;
  std::string raw_;
  std::optional<std::string> id_;  // the raw text of the last whole id
  bool named_ = false;
  bool method_ = false;
  bool outcome_ = false;
  bool batch_ = false;
  bool first_ = false;
  bool taken_ = false;
};

// The bytes of a number id as sent: none for an id of any other type.
std::optional<std::string> mcp_number_text(std::string_view raw);

// The -32700 answer for a line that is not UTF-8, naming the id its head
// holds; none for a response.
std::optional<std::string> mcp_not_utf8_reply(std::string_view line);

}  // namespace zemro
