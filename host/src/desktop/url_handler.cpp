/*
 * Turns "zemro:" addresses into application windows and registers the program as their handler.
 * For an incoming address, link_route reduces the text to one fixed route with a checked id, and a
 * detached thread opens the window for it. For registration, another detached thread writes the
 * desktop entry first and then claims the default, because the claim looks the entry up by its
 * file name. Neither thread hands a result back to its caller.
 */
#include "desktop/url_handler.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <cctype>
#include <cstring>
#include <exception>
#include <thread>

#include "desktop/app_windows.h"
#include "platform/process.h"
#include "shell/file_read.h"
#include "shell/file_replace.h"
#include "shell/log.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

constexpr std::string_view kScheme = "zemro:";
constexpr std::string_view kConsentPath = "/oauth/consent";
constexpr std::string_view kIdKey = "authorization_id=";
// The service's consent page writes a few dozen bytes; anything near this is not its address.
constexpr size_t kMaxLinkBytes = 2048;

// Checks the 8-4-4-4-12 layout: dashes at exactly 8, 13, 18 and 23, hex digits of either case
// elsewhere. The version and variant digits are not looked at.
bool is_uuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash != (text[i] == '-')) return false;
    if (!dash && !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  return true;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  // The cast keeps bytes above 0x7F from reaching tolower as negative values, which it does not
  // accept.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// One argument of an Exec key: quoted, with the characters the quoting reserves
// escaped, "%" doubled as a field code's escape, and then escaped once more as the
// key file's string value.
std::optional<std::string> exec_argument(const std::string& argument) {
  std::string quoted = "\"";
  for (char c : argument) {
    auto b = static_cast<unsigned char>(c);
    // A line break would end the key's line in the entry, so control characters refuse the whole
    // path.
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
    if (c == '%') quoted += '%';
  }
  quoted += '"';
  // Reading the key file undoes one level of backslashes before the Exec quoting is read, so each
  // is doubled here. The path /a$b is first quoted as "/a\$b" and then stored as "/a\\$b"; a
  // backslash in the path ends up as four.
  std::string value;
  for (char c : quoted) value += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return value;
}

// Makes the entry the default handler of "zemro:" addresses unless it already is.
std::optional<std::string> claim_default(const std::string& desktop_id) {
  GAppInfo* current = g_app_info_get_default_for_type(kLinkMimeType, FALSE);
  // Only the id is compared; g_strcmp0 also copes with an entry that has none.
  bool ours = current && g_strcmp0(g_app_info_get_id(current), desktop_id.c_str()) == 0;
  if (current) g_object_unref(current);
  if (ours) return std::nullopt;
  GDesktopAppInfo* entry = g_desktop_app_info_new(desktop_id.c_str());
  if (!entry) return "the desktop does not find " + desktop_id;
  GError* error = nullptr;
  bool set = g_app_info_set_as_default_for_type(G_APP_INFO(entry), kLinkMimeType, &error);
  g_object_unref(entry);
  if (set) return std::nullopt;
  // The message is copied before the error that owns it is freed.
  std::string why = error ? error->message : "unknown failure";
  g_clear_error(&error);
  return why;
}

}  // namespace

bool is_program_link(std::string_view argument) {
  // The strict comparison means a bare "zemro:" with nothing after it is not a link.
  return argument.size() > kScheme.size() && lower_ascii(argument.substr(0, kScheme.size())) == kScheme;
}

std::optional<std::string> link_route(std::string_view link) {
  if (link.size() > kMaxLinkBytes || !is_program_link(link)) return std::nullopt;
  std::string text(link);
  // The flag leaves percent escapes undecoded in path and query, so an escaped spelling of the
  // path or the key does not match below.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  const char* host = g_uri_get_host(uri);
  const char* query = g_uri_get_query(uri);
  bool plain = g_uri_get_userinfo(uri) == nullptr && g_uri_get_port(uri) == -1 && g_uri_get_fragment(uri) == nullptr;
  // kConsentPath is a string_view, so this compares the text and not two pointers.
  bool consent = host && lower_ascii(host) == "localhost" && g_uri_get_path(uri) == kConsentPath;
  std::string q = query ? query : "";  // a copy: the address goes below
  g_uri_unref(uri);
  if (!plain || !consent || q.substr(0, kIdKey.size()) != kIdKey) return std::nullopt;
  // The id is everything after the key, so "&x=1" behind a UUID makes it longer than 36 characters
  // and is refused.
  std::string_view id = std::string_view(q).substr(kIdKey.size());
  if (!is_uuid(id)) return std::nullopt;
  // Built from the constants and the checked id; no other part of the address reaches the route.
  return std::string(kConsentPath) + "?" + std::string(kIdKey) + lower_ascii(id);
}

void hand_program_link(shell::App& app, std::string link) {
  try {
    // The thread is detached and holds `app` by reference, so the application object must outlive
    // it. The link is moved into the closure and needs nothing from the caller.
    std::thread([&app, link = std::move(link)] {
      auto route = link_route(link);
      if (!route) {
        shell::log_line("link", "[link] dropped an address that opens nothing");
        return;
      }
      auto windows = app.states().get<AppWindows>();
      if (!windows) return;
      WindowOpening opened = open_app_window_at(app, *windows, *route, "main");
      if (!opened.label) shell::log_line("link", "[link] no window for the address: " + opened.error);
    }).detach();
  } catch (const std::exception&) {
    // Out of threads: the address is lost, the running program goes on.
  }
}

std::optional<std::string> link_desktop_entry(const std::string& executable) {
  if (!is_valid_utf8(executable)) return std::nullopt;
  auto exec = exec_argument(executable);
  if (!exec) return std::nullopt;
  // %u stands outside the quoted path, so the desktop puts the address there as an argument of its
  // own. NoDisplay keeps the entry out of the menus.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Zemro\n"
         "Exec=" + *exec + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + std::string(kLinkMimeType) + ";\n";
}

std::optional<std::string> write_link_entry(const std::filesystem::path& applications, const std::string& identifier,
                                            const std::string& executable) {
  auto entry = link_desktop_entry(executable);
  if (!entry) return "the executable's path cannot be written into a desktop entry";
  std::error_code ec;
  std::filesystem::create_directories(applications, ec);
  if (ec) return ec.message();
  // The file name doubles as the desktop id that claim_default is given.
  auto file = applications / (identifier + ".desktop");
  std::string held;
  // Written only when it changed: most starts find it as the last one left it.
  if (!read_whole_file(file, held) || held != *entry) {
    if (int error = replace_file(file, *entry)) return std::strerror(error);
  }
  return std::nullopt;
}

void register_link_handler_later(const std::string& identifier) {
  try {
    // The identifier is captured by copy, as the thread may outlast the caller's string.
    std::thread([identifier] {
      auto executable = platform::executable_path();
      if (!executable) return;
      auto applications = std::filesystem::path(g_get_user_data_dir()) / "applications";
      auto error = write_link_entry(applications, identifier, *executable);
      // Claimed only once the entry is in place; a failed write leaves the present default alone.
      if (!error) error = claim_default(identifier + ".desktop");
      if (error) {
        shell::log_line("link", "[link] not registered as the handler of zemro: addresses: " + *error);
      }
    }).detach();
  } catch (const std::exception&) {
    // Out of threads: the next start registers it.
  }
}

}  // namespace zemro
