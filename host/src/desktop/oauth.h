#pragma once
// The browser sign-in's loopback listener: the identity provider sends the system
// browser back to 127.0.0.1, the listener hands the code or error to the page and
// holds the browser's request until the page knows whether the code worked.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zemro {

enum class PageLang { English, Chinese, German };

// "zh…" Chinese, "de…" German, anything else (a single letter included) English.
PageLang page_language(std::string_view lang);
namespace oauth {
// Query-value decoding: "+" is a space, bad escapes stay literal, bad UTF-8 → U+FFFD.
// Its own namespace: file addresses decode "+" differently.
std::string percent_decode(std::string_view value);
}  // namespace oauth

struct OAuthCallback {
  bool is_error = false;
  std::string value;  // the code, or the error text
  bool operator==(const OAuthCallback&) const = default;
};
// None for anything but a GET of /auth/callback carrying the nonce and a code or error.
std::optional<OAuthCallback> parse_oauth_callback(std::string_view request_line, std::string_view nonce);

std::string result_page(PageLang lang, bool ok);
// Header and body as sent; a 404 goes with an empty body.
std::string html_response(std::string_view status, std::string_view body);

struct OAuthTimes {
  std::chrono::milliseconds wait{300'000};  // how long a wait takes callbacks
  std::chrono::milliseconds held{60'000};   // a held browser page before it fails
  std::chrono::milliseconds idle{5'000};    // a connection's time to send its request line
  std::chrono::milliseconds poll{100};      // accept pause and read time-out
};

struct PendingSignIn {
  std::string nonce;
  std::shared_ptr<std::atomic<bool>> stop;
  uint64_t id = 0;
  int listener = -1;  // -1 once the wait has taken it
  PageLang lang = PageLang::English;
};

struct HeldBrowserConnection {
  int socket = -1;
  uint64_t id = 0;
  PageLang lang = PageLang::English;
};

struct ListenResult {
  uint64_t id = 0;
  int port = 0;
  std::string nonce;
};

// What a wait ends with: a failure text ("noSession", "timeout", "cancelled", …),
// else exactly one of code and error.
struct WaitAnswer {
  std::string failure;
  std::optional<std::string> code;
  std::optional<std::string> error;
};

struct OAuth : std::enable_shared_from_this<OAuth> {
  explicit OAuth(OAuthTimes t = {}) : times(t) {}
  ~OAuth();

  // A new listener on 127.0.0.1; ends any earlier sign-in. A text is the system's error.
  std::variant<ListenResult, std::string> listen(std::string_view lang);
  // Waits on its own thread and calls `done` once from it; `arrived` runs first when
  // the browser brought a code or an error (the caller brings its window forward).
  void wait(uint64_t id, std::function<void()> arrived, std::function<void(WaitAnswer)> done);
  void finish(uint64_t id, bool ok);
  void cancel(uint64_t id);

  const OAuthTimes times;
  std::mutex mutex;
  std::optional<PendingSignIn> sign_in;
  std::optional<HeldBrowserConnection> held;
  uint64_t last_id = 0;
};

}  // namespace zemro
