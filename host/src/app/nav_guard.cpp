/*
 * Decides whether a top-level navigation stays in a window, goes to the default browser or is
 * refused. A URL is parsed once, reduced to an origin and compared with the program's own origins;
 * the scheme settles the rest. The navigation hook acts on that decision, and the facility hands
 * the hook to the shell. Nothing is kept between calls but the fixed origin list.
 */
#include "app/nav_guard.h"

#include <glib.h>

#include <optional>

#include "shell/facilities/facilities.h"
#include "shell/ipc.h"
#include "shell/log.h"

namespace zemro {

namespace {

struct Origin {
  std::string scheme;
  std::optional<std::string> host;
  std::optional<int> port;
  bool operator==(const Origin&) const = default;
};

struct Parsed {
  std::string scheme;
  std::optional<std::string> host;
  int port = -1;
  std::string path;
};

std::optional<Parsed> parse(const std::string& url) {
  // Components stay percent-encoded, so an escaped delimiter in a path is not turned into a real
  // one before the path is parsed again for blob URLs.
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr);
  if (!uri) return std::nullopt;
  Parsed p;
  p.scheme = g_uri_get_scheme(uri);
  if (const char* host = g_uri_get_host(uri)) p.host = host;
  p.port = g_uri_get_port(uri);
  p.path = g_uri_get_path(uri);
  g_uri_unref(uri);
  return p;
}

std::optional<int> default_port(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

Origin origin_of(const Parsed& p) {
  return {p.scheme, p.host, p.port >= 0 ? std::optional<int>(p.port) : default_port(p.scheme)};
}

// The origins the shell serves the program's pages from.
const std::vector<Origin>& own_origins() {
  static const std::vector<Origin> origins = {
      {shell::kAppScheme, std::string("localhost"), std::nullopt},
#ifdef ZEMRO_DEV_SERVER
      {"http", std::string("127.0.0.1"), 1420},
#endif
  };
  return origins;
}

bool is_own(const Parsed& p) {
  Origin o = origin_of(p);
  for (const auto& own : own_origins()) {
    if (own == o) return true;
  }
  return false;
}

// The log names only the host, never a path or query that might carry a secret.
std::string log_arg(const std::optional<Parsed>& p, const std::string& url) {
  if (p) return p->host && !p->host->empty() ? *p->host : p->scheme;
  auto colon = url.find(':');
  return colon == std::string::npos ? std::string("an address without a scheme") : url.substr(0, colon);
}

}  // namespace

bool is_app_url(const std::string& url) {
  auto p = parse(url);
  return p && is_own(*p);
}

NavDecision decide_navigation(const std::string& label, const std::string& url) {
  using Kind = NavDecision::Kind;
  if (!shell::is_program_label(label)) return {Kind::Allow, {}};
  auto p = parse(url);
  std::string arg = log_arg(p, url);
  if (!p) return {Kind::Block, arg};
  // Must come before the http test: with the development server built in, the program's own pages
  // are http and would otherwise open in the browser.
  if (is_own(*p)) return {Kind::Allow, {}};
  if (p->scheme == "blob") {
    auto inner = parse(p->path);
    if (inner && is_own(*inner)) return {Kind::Allow, {}};
    return {Kind::Block, arg};
  }
  if (p->scheme == "about") return url == "about:blank" ? NavDecision{Kind::Allow, {}} : NavDecision{Kind::Block, arg};
  if (p->scheme == "http" || p->scheme == "https") return {Kind::Browser, arg};
  return {Kind::Block, arg};
}

bool nav_guard_on_navigation(shell::App& app, shell::Window& window, const std::string& url) {
  NavDecision d = decide_navigation(window.label(), url);
  switch (d.kind) {
    case NavDecision::Kind::Allow:
      return true;
    case NavDecision::Kind::Browser:
      shell::log_line("app_lib", "[nav-guard] opened " + d.log_arg + " in the browser");
      open_with_default_handler(app, url);  // a failure is dropped
      return false;
    case NavDecision::Kind::Block:
      shell::log_line("app_lib", "[nav-guard] blocked a navigation to " + d.log_arg);
      return false;
  }
  // Reached only if kind holds no listed value; the navigation is then refused.
  return false;
}

shell::Facility nav_guard_facility() {
  shell::Facility f;
  f.name = "nav-guard";
  f.on_navigation = nav_guard_on_navigation;
  return f;
}

}  // namespace zemro
