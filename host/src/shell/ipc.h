#pragma once
// The page side of commands and events, and the glue that turns a scheme request
// into a command call.
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/json.h"

namespace shell {

// The script that defines window.__ZEMRO_IPC__ in the program's own pages.
const std::string& ipc_page_script();

// Whether a label names a window that runs the program's own pages ("main", "win-N").
bool is_program_label(const std::string& label);

// What the command scheme does with a request.
enum class IpcAccess { Call, Preflight, Refuse };

// The program's own pages reach the command scheme only with fetch: a POST, after
// its CORS preflight (OPTIONS), whose Origin is exactly `own_origin` (or
// `dev_origin` when that is not empty). A navigation (GET, no Origin), a form
// post from an opaque frame ("null") or any other origin is refused, and so is
// every request when the calling web view does not show a program page.
IpcAccess judge_ipc_request(std::string_view method, std::string_view origin, bool program_page,
                            std::string_view own_origin, std::string_view dev_origin);

// How deep a command's JSON body may nest arrays and records. Copying or writing
// out a value recurses once per level, so a deeper body would end the process.
inline constexpr int kMaxBodyDepth = 512;

// Whether no array or record in the JSON text lies more than `limit` levels deep.
// Looks at brackets outside strings only; whether the text is valid JSON is the
// parser's question.
bool is_nested_within(std::string_view text, int limit);

// Parses a command's JSON body (discarded when it is not JSON). The parser keeps
// the last of a repeated key; `repeated` gets, for each top-level member whose
// record repeats a key, the first such key, so an argument reader can refuse it.
Json parse_command_body(std::string_view text, std::map<std::string, std::string>& repeated);

// A percent-encoded text of a call (its command name, a header value) decoded;
// nothing for a malformed escape or an escaped NUL.
std::optional<std::string> uri_decoded(const std::string& text);

// The dispatch call evaluated in a page to deliver a host event.
std::string event_script(const std::string& event, const std::string& payload_json);

// Event scripts waiting for one window's next evaluation, in order. Events
// that come while a delivery is pending go with it: each evaluation costs the
// page a fixed share besides its script, and the page takes every evaluation
// that waits before it runs a timer, so a burst of events (an agent's output
// lines) goes in one evaluation rather than one each. An evaluation takes at
// most kEvaluationBudget bytes of scripts (one larger script alone); the rest
// waits until the page has run it, so a long line's pieces reach the page one
// at a time with its timers, input and drawing between them.
inline constexpr size_t kEvaluationBudget = size_t{1} << 20;

class EventBatch {
 public:
  // Adds a script; true when the batch was empty, so that its delivery must be
  // scheduled. `ran`, when given, is called once the page has run the
  // evaluation that carries the script (or once it is dropped).
  bool add(std::string script, std::function<void()> ran = {});
  // The scripts added since the last take, in order, as far as `budget` bytes
  // hold them (at least one); the rest stays for the next take. Their `ran`
  // callbacks go to `ran`.
  std::string take(size_t budget = kEvaluationBudget, std::vector<std::function<void()>>* ran = nullptr);
  bool empty() const { return scripts_.empty(); }

 private:
  struct Entry {
    std::string script;
    std::function<void()> ran;
  };
  std::deque<Entry> scripts_;
};

}  // namespace shell
