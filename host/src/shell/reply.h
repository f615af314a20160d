#pragma once
// The one answer of a command call, and the one-shot channel that carries it.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/json.h"

namespace shell {

using Bytes = std::vector<uint8_t>;

struct CommandReply {
  enum class Kind { Value, Bytes, Error, Encoded };
  Kind kind = Kind::Value;
  Json value;        // Kind::Value
  Bytes bytes;       // Kind::Bytes
  Json error;        // Kind::Error, as a rule a short camel-case code
  std::string text;  // Kind::Encoded: a value already written as JSON text

  static CommandReply ok(Json v = nullptr) { return {Kind::Value, std::move(v), {}, {}, {}}; }
  static CommandReply raw(Bytes b) { return {Kind::Bytes, {}, std::move(b), {}, {}}; }
  static CommandReply fail(Json e) { return {Kind::Error, {}, {}, std::move(e), {}}; }
  // For a large answer its maker writes straight into text, sparing a tree of
  // values; the caller must hand over valid JSON.
  static CommandReply encoded(std::string json_text) { return {Kind::Encoded, {}, {}, {}, std::move(json_text)}; }
  bool is_error() const { return kind == Kind::Error; }
};

// An answer written as JSON text, as its zlib stream in raw bytes (a page reads it
// back through a decompression stream); any other answer as it is. A large read
// crosses to the page in a fraction of the pieces the web view carries it in.
CommandReply deflated(CommandReply reply);

// Takes exactly one answer. A channel dropped unanswered answers with an error,
// so a page's promise never hangs.
class ReplyChannel {
 public:
  using Sink = std::function<void(CommandReply)>;
  explicit ReplyChannel(Sink sink) : sink_(std::move(sink)) {}
  ~ReplyChannel();
  ReplyChannel(const ReplyChannel&) = delete;
  ReplyChannel& operator=(const ReplyChannel&) = delete;

  // False when an answer was already sent; the second answer is dropped.
  bool send(CommandReply reply);
  bool answered() const { return done_.load(); }

 private:
  std::atomic<bool> done_{false};
  Sink sink_;
};

using Reply = std::shared_ptr<ReplyChannel>;

}  // namespace shell
