#pragma once
// Web tabs: native child web views laid over a window's page, the ask button put
// into their pages, and saving their pages into the workspace. The shell's
// registry of child views, keyed by "web-" and the tab id, is the only record of
// which tabs exist; nothing here keeps state of its own.
//
// A tab's page reaches nothing of the program: it gets no command global, every
// program scheme refuses its label, it cannot leave http(s) and "about:blank"
// (a saved page its own file), and it opens no window: a request made in a user
// gesture becomes a "newWindow" (or "ask") event to the window that opened it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.h"

namespace zemro {

using shell::Json;

inline constexpr size_t kTabIdMax = 32;
// The reserved address the ask button asks a window for; ".invalid" never resolves.
inline constexpr std::string_view kAskAddress = "https://ask.zemro.invalid/";
inline constexpr size_t kAskLimit = 4000;
inline constexpr const char* kAskWorld = "zemro-ask";
inline constexpr uint64_t kPdfLimit = 200ull * 1024 * 1024;

// "web-" + the id, or "badId": 1 to 32 ASCII letters and digits.
struct LabelAnswer {
  std::optional<std::string> error;
  std::string label;
  bool ok() const { return !error.has_value(); }
};
LabelAnswer web_tab_label(std::string_view id);

// A web address to open: an absolute URL with the scheme http or https (in any
// case) and a host; anything else is "badUrl". The text is kept as given.
struct UrlAnswer {
  std::optional<std::string> error;
  std::string url;
  bool ok() const { return !error.has_value(); }
};
UrlAnswer parse_web_url(std::string_view text);

// An address a tab may show: http or https, or exactly "about:blank".
bool is_web_url(std::string_view address);

// The passage an ask address carries: the fragment percent-decoded (a "%" not
// followed by two hex digits stays as it is), invalid UTF-8 replaced, cut to
// 4000 characters, then trimmed. None when the address is no ask or the passage
// is blank.
std::optional<std::string> ask_address_text(std::string_view address);

// The ask script with its button labelled `label`: the label goes in as a JSON
// string literal, so it is data, never code.
std::string ask_script(std::string_view label);

// The script `web_save` runs in the page: an expression whose promise answers
// {kind "pdf", data | error} or {kind "page", images, waited}.
const std::string& save_script();

// Standard Base64: any number of trailing "=" dropped first; any other character
// outside the alphabet (white space, "-", "_", an inner "=") makes it invalid;
// bits after the last whole byte are ignored.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

// A "web-page" payload as JSON text: `kind`, `id`, then the kind's fields, in
// that order (the front end may rely on it).
std::string web_page_event(std::string_view kind, std::string_view id,
                           const std::vector<std::pair<std::string, Json>>& fields);

// Main thread: the tab's child view, or "badId" / "noPage".
struct TabAnswer {
  std::optional<std::string> error;
  shell::ChildView* view = nullptr;
  bool ok() const { return !error.has_value(); }
};
TabAnswer find_web_tab(shell::App& app, std::string_view id);

class CommandTable;
// `web_save`, bound by the web module with its other commands.
void bind_web_save_command(CommandTable& table);

}  // namespace zemro
