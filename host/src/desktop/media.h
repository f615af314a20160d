#pragma once
// Audio and video from the workspace by byte ranges: the "workspace-media" scheme
// and the loopback listener that media elements use instead, because WebKitGTK's
// player cannot load from a custom scheme. Both answer by one rule set; the scheme
// caps every body at 4 MiB, the listener streams whole spans.
#include <cstdint>
#include <functional>
#include <memory>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/opened.h"
#include "desktop/vault.h"
#include "shell/app.h"

namespace zemro {

inline constexpr uint64_t kMediaChunk = 4'194'304;
// No cap: the listener's spans run as far as asked.
inline constexpr uint64_t kMediaNoCap = UINT64_MAX;

// The Content-Type of a media path by the extension after its last ".", ASCII
// case ignored; none for anything else.
std::optional<std::string> media_content_type(std::string_view path);

// "%" + two hexadecimal digits is one byte; any other "%" is none, as is a result
// that is not valid UTF-8. "+" stays "+".
std::optional<std::string> decode_media_path(std::string_view encoded);

struct MediaRange {
  enum class Kind { Whole, Span, Unsatisfiable };
  Kind kind = Kind::Whole;
  uint64_t first = 0;
  uint64_t last = 0;  // inclusive
  bool operator==(const MediaRange&) const = default;
};

// The range decision for a Range value (or none) on a file of `size` bytes; no
// span is longer than `cap` bytes, and without a usable value a file larger than
// the cap is its first `cap` bytes.
MediaRange parse_range_header(std::optional<std::string_view> value, uint64_t size, uint64_t cap = kMediaChunk);

struct MediaResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
  std::string body;
};

// A bare status: no header, no body.
MediaResponse media_status_response(int status);

struct MediaRequest {
  std::string method;
  std::string path;                            // as sent: percent-encoded, without query
  std::map<std::string, std::string> headers;  // names in lower case
};

// What a request asks for once its rules have run: a final status and headers,
// and for a GET with a body the open file and the bytes to send. The file closes
// with the plan.
struct MediaPlan {
  MediaResponse head;
  int fd = -1;
  uint64_t first = 0;
  uint64_t length = 0;
  MediaPlan() = default;
  MediaPlan(MediaPlan&& other) noexcept;
  MediaPlan& operator=(MediaPlan&& other) noexcept;
  ~MediaPlan();
  bool has_body() const { return fd >= 0; }
};

// Every rule from the method on (the caller has judged who is asking).
MediaPlan plan_media_response(VaultState& state, Opened& opened, const MediaRequest& request, uint64_t cap);

// The scheme's answer for a request from the web view labelled `label`.
MediaResponse workspace_media_handler(VaultState& state, Opened& opened, const std::string& label,
                                      const shell::SchemeRequest& request);

// The handler on the task pool, its answer handed to the responder.
void workspace_media_task(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

// The registered scheme handler: queues the task and returns at once.
void workspace_media_protocol(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

// The path of a scheme address ("workspace-media://localhost/a%20b.mp4" →
// "/a%20b.mp4"), without query or fragment.
std::string media_address_path(std::string_view uri);

// The states a listener request resolves with; either may be missing (404).
struct MediaStates {
  std::shared_ptr<VaultState> vault;
  std::shared_ptr<Opened> opened;
};
using MediaStatesLookup = std::function<MediaStates()>;

// The running program's states, looked up at each request: the listener starts
// before the vault state is built.
MediaStates app_media_states();

// The loopback listener: started once before the first window opens, on a thread
// of its own. Its base address ("http://127.0.0.1:<port>/<token>/"), or none with
// the reason when it cannot start. A request's path is decoded once, from the
// path as sent.
struct MediaListenerStart {
  std::optional<std::string> base;
  std::string error;
};
MediaListenerStart start_media_listener(MediaStatesLookup states = app_media_states);

// The page script that hands the base address to the program's own pages.
std::string media_page_script(const std::string& base);

}  // namespace zemro
