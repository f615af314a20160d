#include "desktop/mcp_message.h"

#include <utility>

namespace zemro {

namespace {

// Reads a line's events into an McpMessage. An id is built as a small tree of
// its own; every other value is only looked at, never copied. A number is taken
// only once another event follows it: a line cut off, or one whose next byte is
// no JSON, may have ended inside it.
class MessageReader : public shell::Json::json_sax_t {
 public:
  explicit MessageReader(bool stop_at_id) : stop_at_id_(stop_at_id) {}

  McpMessage out;

  bool null() override { return value([] { return shell::Json(nullptr); }); }
  bool boolean(bool v) override { return value([v] { return shell::Json(v); }); }
  bool number_integer(number_integer_t v) override { return value([v] { return shell::Json(v); }, true); }
  bool number_unsigned(number_unsigned_t v) override { return value([v] { return shell::Json(v); }, true); }
  bool number_float(number_float_t v, const string_t&) override { return value([v] { return shell::Json(v); }, true); }
  bool string(string_t& v) override { return value([&v] { return shell::Json(v); }, false, &v); }
  bool binary(binary_t&) override { return value([] { return shell::Json(nullptr); }); }
  bool start_object(std::size_t) override { return open(true); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    if (!settle()) return false;
    if (deeper_ > 0) return true;
    if (capturing()) {
      id_bytes_ += k.size();
      if (!spoilt_ && id_bytes_ <= kMcpIdBytes) key_ = k;
      return true;
    }
    next_ = Next::Nothing;
    if (out.kind == McpMessage::Kind::Object && depth_ == 1) {
      if (k == "id") {
        // The last one given, as JSON.parse keeps it; the head is read only up to the first.
        next_ = Next::Id;
        out.has_id = true;
      } else if (k == "method") {
        out.has_method = true;
        next_ = Next::Method;
      } else if (k == "result" || k == "error") {
        out.has_outcome = true;
      }
    } else if (out.kind == McpMessage::Kind::Array && depth_ == 2 && k == "id" && !member_has_id_) {
      member_has_id_ = true;
      next_ = Next::MemberId;
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  enum class Next { Nothing, Id, MemberId, Method };

  static constexpr size_t kIdParts = 64;

  bool capturing() const { return capture_depth_ > 0; }

  // A plain value: the message's own member, part of an id being built, or
  // nothing to keep. `make` builds it only when kept.
  template <typename Make>
  bool value(Make make, bool number = false, const std::string* text = nullptr) {
    if (!settle()) return false;
    if (deeper_ > 0) return true;
    if (capturing()) {
      id_bytes_ += text ? text->size() : 0;
      return put(make);
    }
    Next next = std::exchange(next_, Next::Nothing);
    if (next == Next::Method) {
      out.call = text && *text == "tools/call";
      return true;
    }
    if (next != Next::Id && next != Next::MemberId) return true;
    if (text && text->size() > kMcpIdBytes) return take(next, std::nullopt);
    if (number) {
      pending_.emplace(next, make());
      return true;
    }
    return take(next, make());
  }

  bool open(bool object) {
    if (!settle()) return false;
    // Past the limit the line is only read on, for an id after the deep part.
    if (depth_ + 1 > kMcpDepthLimit || deeper_ > 0) {
      out.too_deep = true;
      ++deeper_;
      return true;
    }
    if (depth_ == 0) out.kind = object ? McpMessage::Kind::Object : McpMessage::Kind::Array;
    if (out.kind == McpMessage::Kind::Array && depth_ == 1) member_has_id_ = false;
    ++depth_;
    auto container = [object] { return object ? shell::Json::object() : shell::Json::array(); };
    if (capturing()) {
      ++capture_depth_;
      return put(container, true);
    }
    Next next = std::exchange(next_, Next::Nothing);
    if (next == Next::Id || next == Next::MemberId) {
      capture_for_ = next;
      capture_depth_ = 1;
      spoilt_ = false;
      id_ = container();
      id_bytes_ = 0;
      id_parts_ = 0;
      open_.assign(1, &id_);
    }
    return true;
  }

  bool close() {
    if (!settle()) return false;
    if (deeper_ > 0) {
      --deeper_;
      return true;
    }
    --depth_;
    if (!capturing()) return true;
    if (!spoilt_) open_.pop_back();
    if (--capture_depth_ > 0) return true;
    return take(capture_for_, spoilt_ ? std::nullopt : std::optional<shell::Json>(std::move(id_)));
  }

  // A part of an id being built; a large id is read on but not kept.
  template <typename Make>
  bool put(Make make, bool container = false) {
    if (spoilt_ || ++id_parts_ > kIdParts || id_bytes_ > kMcpIdBytes) {
      spoilt_ = true;
      open_.clear();
      return true;
    }
    shell::Json& into = *open_.back();
    shell::Json* placed;
    if (into.is_object()) {
      placed = &(into[key_] = make());
    } else {
      into.push_back(make());
      placed = &into.back();
    }
    if (container) open_.push_back(placed);
    return true;
  }

  // Any event after a number confirms it.
  bool settle() {
    if (!pending_) return true;
    auto [next, v] = std::move(*pending_);
    pending_.reset();
    return take(next, std::move(v));
  }

  bool take(Next next, std::optional<shell::Json> id) {
    if (next == Next::MemberId) {
      if (id && out.member_ids.size() < kMcpBatchAnswers) {
        out.member_ids.push_back(std::move(*id));
      } else {
        out.ids_cut = true;
      }
      return true;
    }
    out.id = std::move(id);
    return !stop_at_id_ || !out.id;
  }

  bool stop_at_id_;
  int depth_ = 0;
  size_t deeper_ = 0;  // levels open past kMcpDepthLimit
  Next next_ = Next::Nothing;
  bool member_has_id_ = false;
  std::optional<std::pair<Next, shell::Json>> pending_;
  // The id being built: its tree, its open containers, the key of its next member.
  Next capture_for_ = Next::Nothing;
  int capture_depth_ = 0;
  bool spoilt_ = false;  // too large to keep: read on, not built
  shell::Json id_;
  std::vector<shell::Json*> open_;
  std::string key_;
  size_t id_parts_ = 0;
  size_t id_bytes_ = 0;
};

McpMessage read(std::string_view line, bool stop_at_id) {
  MessageReader reader(stop_at_id);
  reader.out.json = shell::Json::sax_parse(line, &reader) && !reader.out.too_deep;
  return std::move(reader.out);
}

std::string batch_reply(const McpMessage& message, int code, std::string_view text) {
  if (message.ids_cut || message.member_ids.empty()) return mcp_error_json(code, text, nullptr);
  std::string out = "[";
  for (const auto& id : message.member_ids) {
    if (out.size() > 1) out.push_back(',');
    out += mcp_error_json(code, text, id);
  }
  out.push_back(']');
  return out;
}

}  // namespace

McpMessage read_mcp_message(std::string_view line) { return read(line, false); }

std::string mcp_error_json(int code, std::string_view message, const shell::Json& id) {
  shell::Json reply = {{"error", {{"code", code}, {"message", std::string(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
  return reply.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

std::optional<std::string> mcp_error_reply(std::string_view line, std::string_view message) {
  return mcp_error_reply(read_mcp_message(line), message);
}

std::optional<std::string> mcp_error_reply(const McpMessage& m, std::string_view message) {
  if (!m.json) return std::nullopt;
  if (m.kind == McpMessage::Kind::Array) return batch_reply(m, -32000, message);
  if (m.kind != McpMessage::Kind::Object || !m.has_id || !m.id) return std::nullopt;
  return mcp_error_json(-32000, message, *m.id);
}

std::optional<std::string> mcp_refusal(const McpMessage& m) {
  const shell::Json id = m.id ? *m.id : shell::Json(nullptr);
  if (m.too_deep) return mcp_error_json(-32600, kMcpTooDeep, id);
  if (!m.json) return mcp_error_json(-32700, kMcpParseError, id);
  if (m.kind == McpMessage::Kind::Array) return batch_reply(m, -32600, kMcpNoBatches);
  return std::nullopt;
}

std::optional<std::string> mcp_error_reply_to_head(std::string_view head, std::string_view message) {
  McpMessage m = read(head, true);
  if (m.kind != McpMessage::Kind::Object || !m.id) return std::nullopt;
  return mcp_error_json(-32000, message, *m.id);
}

std::string mcp_not_utf8_reply(std::string_view line) {
  McpMessage m = read(line, true);
  return mcp_error_json(-32700, kMcpNotUtf8, m.kind == McpMessage::Kind::Object && m.id ? *m.id : shell::Json(nullptr));
}

}  // namespace zemro
