#include "desktop/mcp_message.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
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
    ++out.values;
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
    } else if (out.kind == McpMessage::Kind::Array && depth_ == 2) {
      if (k == "id" && !member_has_id_) {
        member_has_id_ = true;
        next_ = Next::MemberId;
      } else if (k == "method") {
        member_method_ = true;
      } else if (k == "result" || k == "error") {
        member_outcome_ = true;
      }
    }
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // What the page's JSON.parse would take: an escaped lone surrogate, a number past a double.
    page_takes_more = e.id == 406 || std::string_view(e.what()).find("surrogate U+") != std::string_view::npos;
    return false;
  }

  bool page_takes_more = false;

 private:
  enum class Next { Nothing, Id, MemberId, Method };

  static constexpr size_t kIdParts = 64;

  bool capturing() const { return capture_depth_ > 0; }

  // A plain value: the message's own member, part of an id being built, or
  // nothing to keep. `make` builds it only when kept.
  template <typename Make>
  bool value(Make make, bool number = false, const std::string* text = nullptr) {
    ++out.values;
    if (!settle()) return false;
    if (deeper_ > 0) return true;
    if (out.kind == McpMessage::Kind::Array && depth_ == 1) ++out.members;
    if (capturing()) {
      id_bytes_ += text ? text->size() : 0;
      return put(make);
    }
    Next next = std::exchange(next_, Next::Nothing);
    if (next == Next::Method) {
      out.call = text && *text == "tools/call";
      out.method = text && text->size() <= 64 ? *text : std::string();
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
    ++out.containers;
    if (!settle()) return false;
    // Past the limit the line is only read on, for an id after the deep part.
    if (depth_ + 1 > kMcpDepthLimit || deeper_ > 0) {
      out.too_deep = true;
      ++deeper_;
      return true;
    }
    if (depth_ == 0) out.kind = object ? McpMessage::Kind::Object : McpMessage::Kind::Array;
    if (out.kind == McpMessage::Kind::Array && depth_ == 1) {
      ++out.members;
      member_has_id_ = member_method_ = member_outcome_ = false;
      member_id_.reset();
    }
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
    if (out.kind == McpMessage::Kind::Array && depth_ == 1 && !capturing()) end_member();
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
      member_id_ = std::move(id);
      return true;
    }
    // Reading a head, the first whole id stands; the rest is read on for what
    // kind of message it is.
    if (!stop_at_id_ || !out.id) out.id = std::move(id);
    return true;
  }

  // A batch's member is counted once it ends: only then is it known to be a response.
  void end_member() {
    if (member_outcome_ && !member_method_) {
      ++out.responses;
    } else if (member_has_id_) {
      if (member_id_ && out.member_ids.size() < kMcpBatchAnswers) {
        out.member_ids.push_back({std::move(*member_id_), std::nullopt, out.members - 1});
      } else {
        out.ids_cut = true;
      }
    }
    member_has_id_ = member_method_ = member_outcome_ = false;
    member_id_.reset();
  }

  bool stop_at_id_;
  int depth_ = 0;
  size_t deeper_ = 0;  // levels open past kMcpDepthLimit
  Next next_ = Next::Nothing;
  bool member_has_id_ = false;
  bool member_method_ = false;
  bool member_outcome_ = false;
  std::optional<shell::Json> member_id_;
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

// A line's characters as the page's JSON.parse reads them where the relay's
// reader is stricter: an escaped lone surrogate (a JavaScript string cut inside a
// pair) reads as U+FFFD, and a number past a double as null (the page's Infinity,
// which its answer names so). Nothing is copied: the characters are made as the
// reader takes them.
class PageChars {
 public:
  explicit PageChars(std::string_view s) : s_(s) {}

  int next() {
    if (sub_ < sub_text_.size()) return static_cast<unsigned char>(sub_text_[sub_++]);
    if (at_ >= s_.size()) return -1;
    if (at_ >= raw_until_) decide();
    if (sub_ < sub_text_.size()) return static_cast<unsigned char>(sub_text_[sub_++]);
    return static_cast<unsigned char>(s_[at_++]);
  }

 private:
  static int hex4(std::string_view s, size_t at) {
    if (at + 4 > s.size()) return -1;
    int v = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = s[i];
      int d = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  }

  // Where the character at `at_` begins something to read whole: an escape in
  // a string, or a number outside one.
  void decide() {
    char c = s_[at_];
    if (in_string_) {
      if (c == '"') {
        in_string_ = false;
      } else if (c == '\\' && at_ + 1 < s_.size()) {
        raw_until_ = at_ + 2;
        int unit = s_[at_ + 1] == 'u' ? hex4(s_, at_ + 2) : -1;
        int next = at_ + 8 <= s_.size() && s_.substr(at_ + 6, 2) == "\\u" ? hex4(s_, at_ + 8) : -1;
        if (unit >= 0xD800 && unit <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
          raw_until_ = at_ + 12;  // a whole pair
        } else if (unit >= 0xD800 && unit <= 0xDFFF) {
          replace(6, "\\ufffd");
        }
      }
      return;
    }
    if (c == '"') {
      in_string_ = true;
    } else if (c == '-' || (c >= '0' && c <= '9')) {
      size_t end = at_;
      if (past_a_double(end)) {
        replace(end - at_, "null");
      } else {
        raw_until_ = end;
      }
    }
  }

  void replace(size_t length, std::string_view with) {
    at_ += length;
    raw_until_ = at_;
    sub_text_ = with;
    sub_ = 0;
  }

  // Reads the number at `at_` to its end (`end`); true when it is well formed
  // and its magnitude is past what a double holds.
  bool past_a_double(size_t& end) const {
    size_t i = at_;
    auto digits = [&] {
      size_t from = i;
      while (i < s_.size() && s_[i] >= '0' && s_[i] <= '9') ++i;
      return i - from;
    };
    size_t first = 0;     // where the first digit past any leading zeros stands
    long long scale = 0;  // its power of ten
    bool seen = false;
    auto take = [&](size_t from, size_t to, bool fraction) {
      for (size_t k = from; k < to && !seen; ++k) {
        if (s_[k] == '0') {
          if (fraction) --scale;
          continue;
        }
        seen = true;
        first = k;
        scale += fraction ? -1 : static_cast<long long>(to - k) - 1;
      }
    };
    if (i < s_.size() && s_[i] == '-') ++i;
    size_t int_from = i;
    size_t n = digits();
    end = i;
    if (n == 0 || (n > 1 && s_[int_from] == '0')) return false;
    take(int_from, i, false);
    if (i < s_.size() && s_[i] == '.') {
      ++i;
      size_t from = i;
      if (digits() == 0) return false;
      take(from, i, true);
      end = i;
    }
    long long exponent = 0;
    if (i < s_.size() && (s_[i] == 'e' || s_[i] == 'E')) {
      ++i;
      bool negative = i < s_.size() && s_[i] == '-';
      if (i < s_.size() && (s_[i] == '-' || s_[i] == '+')) ++i;
      size_t from = i;
      if (digits() == 0) return false;
      for (size_t k = from; k < i; ++k) exponent = std::min<long long>(exponent * 10 + (s_[k] - '0'), 1'000'000'000);
      if (negative) exponent = -exponent;
      end = i;
    }
    if (!seen) return false;  // zero
    long long magnitude = scale + exponent;
    if (magnitude < 300) return false;
    if (magnitude > 320) return true;
    // Near the largest double: its first digits decide.
    std::string near;
    for (size_t k = first; k < end && near.size() < 40; ++k) {
      if (s_[k] >= '0' && s_[k] <= '9') near.push_back(s_[k]);
      if (near.size() == 1) near.push_back('.');
      if (s_[k] == 'e' || s_[k] == 'E') break;
    }
    near += "e" + std::to_string(magnitude);
    return !std::isfinite(std::strtod(near.c_str(), nullptr));
  }

  std::string_view s_;
  size_t at_ = 0;
  size_t raw_until_ = 0;  // characters before this go as they are
  bool in_string_ = false;
  std::string_view sub_text_;
  size_t sub_ = 0;
};

// The iterator the reader takes PageChars through; its copies share one position.
class PageCharIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = char;

  PageCharIterator() = default;
  explicit PageCharIterator(PageChars* chars) : chars_(chars) { ++*this; }
  char operator*() const { return static_cast<char>(current_); }
  PageCharIterator& operator++() {
    current_ = chars_->next();
    return *this;
  }
  bool operator==(const PageCharIterator& other) const { return ended() == other.ended(); }
  bool operator!=(const PageCharIterator& other) const { return !(*this == other); }

 private:
  bool ended() const { return !chars_ || current_ < 0; }
  PageChars* chars_ = nullptr;
  int current_ = -1;
};

// Whether an id as read may differ from its bytes: a number the tree holds as
// the reader took it (a double past 2^64, null past a double, 0 for -0).
bool may_differ(const shell::Json& id) {
  if (!(id.is_number() || id.is_null())) return false;
  // An integer a double holds reads back as it was written (the SDK's ids): no second pass.
  constexpr int64_t kExact = int64_t{1} << 53;
  if (id.is_number_unsigned()) return id.get<uint64_t>() > uint64_t(kExact);
  if (id.is_number_integer()) return id.get<int64_t>() < -kExact || id.get<int64_t>() == 0;
  return true;
}

// A number id's bytes, read again from the line.
void keep_number_text(std::string_view line, bool first, McpMessage& m) {
  if (!m.id || !may_differ(*m.id)) return;
  McpIdSkimmer skim(first);
  skim.feed(line);
  m.id_text = skim.number_text();
}

// The same for a batch's member ids: each member's bytes are found by its place
// and skimmed for its first id, as the reader keeps a member's first.
void keep_member_number_texts(std::string_view line, McpMessage& m) {
  auto& ids = m.member_ids;
  if (std::none_of(ids.begin(), ids.end(), [](const auto& b) { return may_differ(b.id); })) return;
  size_t next = 0;
  size_t member = 0;
  size_t start = 0;
  int depth = 0;
  bool in_string = false;
  bool escape = false;
  for (size_t i = 0; i < line.size() && next < ids.size(); ++i) {
    char c = line[i];
    if (in_string) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth == 1) start = i + 1;
    } else if ((c == ',' && depth == 1) || ((c == ']' || c == '}') && depth-- == 1)) {
      if (ids[next].member == member) {
        auto& b = ids[next++];
        if (may_differ(b.id)) {
          McpIdSkimmer skim(true);
          skim.feed(line.substr(start, i - start));
          b.text = skim.number_text();
        }
      }
      ++member;
      start = i + 1;
    }
  }
}

McpMessage read(std::string_view line, bool stop_at_id) {
  MessageReader reader(stop_at_id);
  reader.out.json = shell::Json::sax_parse(line, &reader) && !reader.out.too_deep;
  if (!reader.page_takes_more) {
    keep_number_text(line, stop_at_id, reader.out);
    keep_member_number_texts(line, reader.out);
    return std::move(reader.out);
  }
  // Read again as the page reads it, so that the relay passes on what the page
  // takes, and reads on to an id after it (rarely needed: the common line is read
  // once, at the reader's own pace).
  MessageReader again(stop_at_id);
  PageChars chars(line);
  again.out.json =
      shell::Json::sax_parse(PageCharIterator(&chars), PageCharIterator(), &again) && !again.out.too_deep;
  keep_number_text(line, stop_at_id, again.out);
  keep_member_number_texts(line, again.out);
  return std::move(again.out);
}

std::optional<std::string> batch_reply(const McpMessage& message, int code, std::string_view text) {
  if (message.only_responses()) return std::nullopt;
  if (message.ids_cut || message.member_ids.empty()) return mcp_error_json(code, text, nullptr);
  std::string out = "[";
  for (const auto& b : message.member_ids) {
    if (out.size() > 1) out.push_back(',');
    out += mcp_error_json(code, text, b.id, b.text);
  }
  out.push_back(']');
  return out;
}

}  // namespace

McpMessage read_mcp_message(std::string_view line) { return read(line, false); }

void strip_byte_order_marks(std::string& line) {
  size_t marks = 0;
  while (line.compare(marks, 3, "\xEF\xBB\xBF") == 0) marks += 3;
  line.erase(0, marks);
}

std::string mcp_error_json(int code, std::string_view message, const shell::Json& id,
                           const std::optional<std::string>& id_text) {
  if (id_text) {
    shell::Json error = {{"code", code}, {"message", std::string(message)}};
    return "{\"error\":" + error.dump(-1, ' ', false, shell::Json::error_handler_t::replace) + ",\"id\":" + *id_text +
           ",\"jsonrpc\":\"2.0\"}";
  }
  shell::Json reply = {{"error", {{"code", code}, {"message", std::string(message)}}}, {"id", id}, {"jsonrpc", "2.0"}};
  return reply.dump(-1, ' ', false, shell::Json::error_handler_t::replace);
}

std::optional<std::string> mcp_error_reply(std::string_view line, std::string_view message) {
  return mcp_error_reply(read_mcp_message(line), message);
}

std::optional<std::string> mcp_error_reply(const McpMessage& m, std::string_view message) {
  if (!m.json) return std::nullopt;
  if (m.kind == McpMessage::Kind::Array) return batch_reply(m, -32000, message);
  if (m.kind != McpMessage::Kind::Object || !m.has_id || !m.id || m.is_response()) return std::nullopt;
  return mcp_error_json(-32000, message, *m.id, m.id_text);
}

std::optional<std::string> mcp_refusal(const McpMessage& m) {
  if (m.is_response()) return std::nullopt;
  const shell::Json id = m.id ? *m.id : shell::Json(nullptr);
  const std::optional<std::string> text = m.id ? m.id_text : std::nullopt;
  if (m.too_deep) return mcp_error_json(-32600, kMcpTooDeep, id, text);
  if (!m.json) return mcp_error_json(-32700, kMcpParseError, id, text);
  if (m.kind == McpMessage::Kind::Array) return batch_reply(m, -32600, kMcpNoBatches);
  return std::nullopt;
}

std::optional<std::string> mcp_error_reply_to_head(std::string_view head, std::string_view message,
                                                   bool instead_of_answer) {
  McpMessage m = read(head, true);
  if (m.kind != McpMessage::Kind::Object || !m.id || (m.is_response() && !instead_of_answer)) return std::nullopt;
  return mcp_error_json(-32000, message, *m.id, m.id_text);
}

void McpIdSkimmer::take() {
  capturing_ = false;
  if (!first_ || !taken_) id_ = raw_.size() <= kMcpIdBytes ? std::optional<std::string>(std::move(raw_)) : std::nullopt;
  taken_ = true;
  raw_.clear();
}

void McpIdSkimmer::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (dead_) return;
    if (capturing_ && !in_string_ && depth_ == 1 && (c == ',' || c == '}')) take();
    if (capturing_ && raw_.size() <= kMcpIdBytes) raw_.push_back(c);
    if (in_string_) {
      if (escape_) {
        escape_ = false;
      } else if (c == '\\') {
        escape_ = true;
      } else if (c == '"') {
        in_string_ = false;
        if (depth_ == 1 && at_ == At::InKey) at_ = At::Colon;
        continue;
      }
      if (depth_ == 1 && at_ == At::InKey && key_.size() <= 16) key_.push_back(c);
      continue;
    }
    switch (c) {
      case '"':
        in_string_ = true;
        if (depth_ == 1 && at_ == At::Key) {
          at_ = At::InKey;
          key_.clear();
        }
        break;
      case '{':
      case '[':
        if (depth_ == 0) {
          if (c == '[' && !object_ && !dead_) batch_ = true;
          if (c == '[' || object_) dead_ = true;
          object_ = true;
          at_ = At::Key;
        }
        ++depth_;
        break;
      case '}':
      case ']':
        if (depth_ > 0) --depth_;
        break;
      case ':':
        if (depth_ == 1 && at_ == At::Colon) {
          at_ = At::Value;
          if (key_ == "method") method_ = true;
          if (key_ == "result" || key_ == "error") outcome_ = true;
          bool id = key_ == "id";
          if (!id && key_.find('\\') != std::string::npos) {
            shell::Json k = shell::Json::parse("\"" + key_ + "\"", nullptr, false);
            id = k.is_string() && k.get<std::string>() == "id";
          }
          if (id) {
            capturing_ = true;
            named_ = true;
            raw_.clear();
          }
        }
        break;
      case ',':
        if (depth_ == 1) at_ = At::Key;
        break;
      default:
        break;
    }
  }
}

std::optional<shell::Json> McpIdSkimmer::id() const {
  if (!object_ || dead_ || !id_) return std::nullopt;
  McpMessage m = read_mcp_message("{\"id\":" + *id_ + "}");
  if (!m.json) return std::nullopt;
  return m.id;
}

std::optional<std::string> mcp_not_utf8_reply(std::string_view line) {
  McpMessage m = read(line, true);
  if (m.is_response()) return std::nullopt;
  bool named = m.kind == McpMessage::Kind::Object && m.id;
  return mcp_error_json(-32700, kMcpNotUtf8, named ? *m.id : shell::Json(nullptr), named ? m.id_text : std::nullopt);
}

std::optional<std::string> mcp_number_text(std::string_view raw) {
  while (!raw.empty() && (raw.front() == ' ' || raw.front() == '\t' || raw.front() == '\n' || raw.front() == '\r')) {
    raw.remove_prefix(1);
  }
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r')) {
    raw.remove_suffix(1);
  }
  if (raw.empty() || !(raw.front() == '-' || (raw.front() >= '0' && raw.front() <= '9'))) return std::nullopt;
  return std::string(raw);
}

std::optional<std::string> McpIdSkimmer::number_text() const {
  if (!object_ || dead_ || !id_) return std::nullopt;
  return mcp_number_text(*id_);
}

}  // namespace zemro
