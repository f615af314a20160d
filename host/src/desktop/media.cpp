/*
 * Answers requests for audio and video in the workspace, whole or by byte range.
 * plan_media_response runs the rules in a fixed order (method, path, type, lookup, range) and
 * gives a MediaPlan: a status with headers and, for a GET that passes, the open file.
 * workspace_media_handler reads the planned bytes into memory, and workspace_media_task, run
 * through app.spawn, turns the result into the scheme's response. The plan owns its descriptor, so
 * a branch that ends without a body closes it and leaves -1 behind.
 */
#include "desktop/media.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "desktop/workspace_paths.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

// Extensions are in lower case because media_content_type lowers the path's extension before
// comparing. One that is not listed here ends as a 403 in plan_media_response.
constexpr std::array<std::pair<std::string_view, std::string_view>, 12> kMediaKinds{{
    {"mp4", "video/mp4"},
    {"m4v", "video/mp4"},
    {"mov", "video/quicktime"},
    {"webm", "video/webm"},
    {"mp3", "audio/mpeg"},
    {"m4a", "audio/mp4"},
    {"aac", "audio/mp4"},
    {"wav", "audio/wav"},
    {"ogg", "audio/ogg"},
    {"oga", "audio/ogg"},
    {"opus", "audio/ogg"},
    {"flac", "audio/flac"},
}};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The result is a view into the caller's bytes, so it must not outlive them.
std::string_view trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Decimal digits only, within 64 bits.
std::optional<uint64_t> parse_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With value
    // 1844674407370955161 a digit 5 still fits, giving UINT64_MAX exactly, while a digit 6 is
    // refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

MediaRange no_range(uint64_t size, uint64_t cap) {
  // With a cap of 4194304, a file of 5000000 bytes becomes the span 0 to 4194303, while one of
  // exactly 4194304 bytes stays whole.
  if (size > cap) return {MediaRange::Kind::Span, 0, cap - 1};
  return {MediaRange::Kind::Whole, 0, 0};
}

// Visible ASCII and tabs only; anything else is no usable value.
bool usable_header(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> media_content_type(std::string_view path) {
  // A dot in a folder name does no harm: "a.b/c" yields "b/c", which matches no entry. "clip."
  // yields an empty extension and matches none either.
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(path.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  }
  for (const auto& [name, type] : kMediaKinds) {
    if (ext == name) return std::string(type);
  }
  return std::nullopt;
}

std::optional<std::string> decode_media_path(std::string_view encoded) {
  std::string out;
  out.reserve(encoded.size());
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      out += encoded[i];
      continue;
    }
    // Index i + 2 is the second digit, so an escape cut off at the end, as in "a%4", is refused
    // before anything is read past the view.
    if (i + 2 >= encoded.size()) return std::nullopt;
    int hi = hex_value(encoded[i + 1]);
    int lo = hex_value(encoded[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out += char(hi * 16 + lo);
    i += 2;
  }
  // Checked on the whole result, because one character may be spread over several escapes.
  if (!is_valid_utf8(out)) return std::nullopt;
  return out;
}

MediaRange parse_range_header(std::optional<std::string_view> value, uint64_t size, uint64_t cap) {
  if (!value) return no_range(size, cap);
  std::string_view v = trim_space(*value);
  // Another unit counts as no range at all, whereas a "bytes=" value that cannot be parsed is
  // unsatisfiable further down.
  if (!v.starts_with("bytes=")) return no_range(size, cap);
  v.remove_prefix(6);
  // Only the first of several ranges is answered: "0-99,200-299" is cut to "0-99".
  v = trim_space(v.substr(0, v.find(',')));
  const MediaRange unsatisfiable{MediaRange::Kind::Unsatisfiable, 0, 0};
  auto dash = v.find('-');
  // Leaving here on an empty file also keeps size - 1 below from wrapping.
  if (dash == std::string_view::npos || size == 0) return unsatisfiable;
  std::string_view start_text = v.substr(0, dash);
  std::string_view end_text = v.substr(dash + 1);
  std::optional<uint64_t> start, end;
  // An empty side leaves its optional unset, which means an open end or a suffix; text that is
  // present but not a number is refused.
  if (!start_text.empty() && !(start = parse_decimal(start_text))) return unsatisfiable;
  if (!end_text.empty() && !(end = parse_decimal(end_text))) return unsatisfiable;
  if (!start) {
    if (!end || *end == 0) return unsatisfiable;
    // Without a start, the end is a count from the back: "-500" on 2000 bytes gives 1500 to 1999.
    // A count beyond the file size is cut to the size, so size - n cannot wrap.
    uint64_t n = std::min({*end, size, cap});
    return {MediaRange::Kind::Span, size - n, size - 1};
  }
  // An end past the file is pulled back: "900-5000" on 1000 bytes gives 900 to 999. A start of
  // 1000 on that file is unsatisfiable.
  uint64_t last = end ? std::min(*end, size - 1) : size - 1;
  if (*start >= size || last < *start) return unsatisfiable;
  // Compares the distance rather than the length, so no + 1 can overflow when the cap is
  // UINT64_MAX.
  if (last - *start >= cap) last = *start + cap - 1;
  return {MediaRange::Kind::Span, *start, last};
}

MediaResponse media_status_response(int status) { return {status, {}, {}}; }

// The source is left with -1, so only one of the two plans closes the file.
MediaPlan::MediaPlan(MediaPlan&& other) noexcept
    : head(std::move(other.head)), fd(std::exchange(other.fd, -1)), first(other.first), length(other.length) {}

MediaPlan& MediaPlan::operator=(MediaPlan&& other) noexcept {
  if (this != &other) {
    // The file held so far must be closed before its number is overwritten, or it would stay open.
    if (fd >= 0) ::close(fd);
    head = std::move(other.head);
    fd = std::exchange(other.fd, -1);
    first = other.first;
    length = other.length;
  }
  return *this;
}

MediaPlan::~MediaPlan() {
  if (fd >= 0) ::close(fd);
}

namespace {

MediaPlan status_plan(int status) {
  MediaPlan plan;
  plan.head = media_status_response(status);
  return plan;
}

}  // namespace

MediaPlan plan_media_response(VaultState& state, Opened& opened, const MediaRequest& request, uint64_t cap) {
  if (request.method != "GET" && request.method != "HEAD") return status_plan(405);
  std::string_view encoded = request.path;
  while (!encoded.empty() && encoded.front() == '/') encoded.remove_prefix(1);
  // The type is judged on the decoded text, the same text that is resolved below, so "a%2Emp4"
  // counts as mp4.
  auto decoded = decode_media_path(encoded);
  if (!decoded) return status_plan(400);
  auto type = media_content_type(*decoded);
  if (!type) return status_plan(403);

  Readable readable = resolve_readable_path(state, opened, *decoded);
  if (!readable.ok()) return status_plan(404);
  Resolved resolved = resolve_under_root(readable.folder, readable.rel);
  if (!resolved.ok()) return status_plan(404);
  std::string error;
  int fd = open_under_root(resolved.root, resolved.target, 0, error);
  if (fd < 0) return status_plan(404);
  MediaPlan plan;
  // From here the plan owns the descriptor, and its destructor closes it on whichever path leaves.
  plan.fd = fd;
  struct stat st {};
  // A folder named like a media file has no bytes to serve.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    plan.head = media_status_response(404);
    ::close(std::exchange(plan.fd, -1));
    return plan;
  }
  uint64_t size = uint64_t(st.st_size);

  std::optional<std::string_view> range;
  auto it = request.headers.find("range");
  if (it != request.headers.end() && usable_header(it->second)) range = it->second;
  MediaRange decision;
  // HEAD without a range reports the full size with 200, even above the cap, where a GET would get
  // 206 and the first cap bytes.
  if (!range && request.method == "HEAD") {
    decision = {MediaRange::Kind::Whole, 0, 0};
  } else {
    decision = parse_range_header(range, size, cap);
  }

  if (decision.kind == MediaRange::Kind::Unsatisfiable) {
    plan.head = {416, {{"Content-Range", "bytes */" + std::to_string(size)}}, {}};
    ::close(std::exchange(plan.fd, -1));
    return plan;
  }
  bool span = decision.kind == MediaRange::Kind::Span;
  uint64_t first = span ? decision.first : 0;
  uint64_t last = span ? decision.last : (size == 0 ? 0 : size - 1);
  // An empty file needs its own case: last - first + 1 would claim one byte.
  uint64_t length = size == 0 ? 0 : last - first + 1;
  plan.head.status = span ? 206 : 200;
  plan.head.headers = {{"Content-Type", *type},
                       {"Accept-Ranges", "bytes"},
                       {"Content-Length", std::to_string(length)},
                       {"X-Content-Type-Options", "nosniff"}};
  if (span) {
    plan.head.headers.emplace_back("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) +
                                                        "/" + std::to_string(size));
  }
  plan.first = first;
  plan.length = length;
  // The headers keep the length a GET would have, but without a descriptor has_body() is false and
  // nothing is read.
  if (request.method == "HEAD") ::close(std::exchange(plan.fd, -1));
  return plan;
}

std::string media_address_path(std::string_view uri) {
  auto scheme_end = uri.find("://");
  std::string_view rest = scheme_end == std::string_view::npos ? uri : uri.substr(scheme_end + 3);
  if (scheme_end != std::string_view::npos) {
    auto slash = rest.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return std::string(rest);
}

MediaResponse workspace_media_handler(VaultState& state, Opened& opened, const std::string& label,
                                      const shell::SchemeRequest& request) {
  // Views with this label prefix are turned away before the path is looked at.
  if (label.starts_with("web-")) return media_status_response(403);
  MediaRequest media{request.method, media_address_path(request.uri), request.headers};
  MediaPlan plan = plan_media_response(state, opened, media, kMediaChunk);
  if (!plan.has_body()) return std::move(plan.head);
  // Bounded by kMediaChunk: a GET for a larger file has been cut to a span by then.
  std::string body(plan.length, '\0');
  uint64_t done = 0;
  while (done < plan.length) {
    // pread may return fewer bytes than asked, so the loop goes on at first + done until the
    // planned length is filled.
    ssize_t n = ::pread(plan.fd, body.data() + done, plan.length - done, off_t(plan.first + done));
    if (n < 0 && errno == EINTR) continue;
    // A file that became shorter ends early: that is a failure, not a short body.
    if (n <= 0) return media_status_response(500);
    done += uint64_t(n);
  }
  ::close(std::exchange(plan.fd, -1));
  MediaResponse response = std::move(plan.head);
  response.body = std::move(body);
  return response;
}

void workspace_media_task(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
  auto state = app.states().get<VaultState>();
  auto opened = app.states().get<Opened>();
  MediaResponse response = state && opened ? workspace_media_handler(*state, *opened, request.label, request)
                                           : media_status_response(404);
  shell::SchemeResponse out;
  out.status = response.status;
  // The content type has a field of its own in the response. It is emptied first so that a bare
  // status does not carry whatever the field started with.
  out.content_type.clear();
  for (auto& [name, value] : response.headers) {
    if (name == "Content-Type") {
      out.content_type = value;
    } else {
      out.headers.emplace_back(name, value);
    }
  }
  out.body = std::move(response.body);
  respond(std::move(out));
}

void workspace_media_protocol(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond) {
  // The app is captured by reference and must outlive the task; request and responder move into
  // it.
  app.spawn([&app, request = std::move(request), respond = std::move(respond)]() mutable {
    workspace_media_task(app, std::move(request), std::move(respond));
  });
}

std::string media_page_script(const std::string& base) {
  // dump() writes the address as a quoted and escaped string literal. The property is not writable
  // and its object is frozen, so page code cannot swap the base afterwards.
  return "Object.defineProperty(window,'__ZEMRO_MEDIA__',{value:Object.freeze({base:" + shell::Json(base).dump() +
         "})});";
}

}  // namespace zemro
