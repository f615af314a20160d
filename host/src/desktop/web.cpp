/*
 * Turns tab commands from a window into actions on native web views, and turns what happens in
 * those views into "web-page" events. An open request has its address or file checked, then its
 * id; it is copied into an OpenRequest and posted to the main thread, where open_tab reuses the
 * view with that label or creates one wired by tab_handlers. The other commands find the view
 * again by id through find_web_tab, so no view pointer is kept between commands. The text helpers
 * check ids and addresses, unpack ask passages and Base64, and build event payloads.
 */
#include "desktop/web.h"

#include <glib.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>

#include "app/commands.h"
#include "desktop/workspace_paths.h"
#include "platform/devtools.h"
#include "shell/utf8.h"

namespace zemro {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool white(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // plain char above 0x7F can have.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return out;
}

}  // namespace

LabelAnswer web_tab_label(std::string_view id) {
  if (id.empty() || id.size() > kTabIdMax) return {"badId", {}};
  for (char c : id) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return {"badId", {}};
  }
  return {std::nullopt, "web-" + std::string(id)};
}

UrlAnswer parse_web_url(std::string_view text) {
  std::string owned(text);
  // There is no base address to resolve against, so text without a scheme, such as
  // "example.com/a", fails to parse and becomes "badUrl".
  GUri* uri = g_uri_parse(owned.c_str(), GUriFlags(G_URI_FLAGS_ENCODED | G_URI_FLAGS_PARSE_RELAXED), nullptr);
  if (!uri) return {"badUrl", {}};
  std::string scheme = lower_ascii(g_uri_get_scheme(uri));
  const char* host = g_uri_get_host(uri);
  bool web = (scheme == "http" || scheme == "https") && host && *host;
  // `host` points into `uri`, so the test above has to be finished before this release.
  g_uri_unref(uri);
  if (!web) return {"badUrl", {}};
  return {std::nullopt, owned};
}

bool is_web_url(std::string_view address) {
  if (address == "about:blank") return true;
  auto colon = address.find(':');
  if (colon == std::string_view::npos) return false;
  std::string scheme = lower_ascii(address.substr(0, colon));
  return scheme == "http" || scheme == "https";
}

std::optional<std::string> ask_address_text(std::string_view address) {
  if (address.size() <= kAskAddress.size() - 1 || address.substr(0, kAskAddress.size()) != kAskAddress) {
    return std::nullopt;
  }
  auto hash = address.find('#');
  std::string_view fragment = hash == std::string_view::npos ? std::string_view() : address.substr(hash + 1);
  std::string bytes;
  bytes.reserve(fragment.size());
  for (size_t i = 0; i < fragment.size(); ++i) {
    int hi = -1, lo = -1;
    // Both digits must lie inside the fragment: in "%41" at i = 0, index 2 is the last one and the
    // escape counts, while a trailing "%4" is copied as plain text.
    if (fragment[i] == '%' && i + 2 < fragment.size()) {
      hi = hex_value(fragment[i + 1]);
      lo = hex_value(fragment[i + 2]);
    }
    if (hi >= 0 && lo >= 0) {
      bytes.push_back(char(hi * 16 + lo));
      i += 2;
    } else {
      bytes.push_back(fragment[i]);
    }
  }
  // Escapes are gathered as raw bytes first because one character may span several: "%C3%A9"
  // becomes two bytes and only then the single character é. From here on sizes count code points,
  // so the cut cannot split a character.
  std::u32string text = decode_utf8(utf8_lossy(bytes));
  if (text.size() > kAskLimit) text.resize(kAskLimit);
  size_t begin = 0, end = text.size();
  while (begin < end && white(text[begin])) ++begin;
  while (end > begin && white(text[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return encode_utf8(text.substr(begin, end - begin));
}

std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::vector<uint8_t> out;
  // Four characters give three bytes, and a remainder of up to three gives at most two more, so
  // this reserve is enough.
  out.reserve(text.size() / 4 * 3 + 3);
  uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else return std::nullopt;
    bits = (bits << 6) | uint32_t(v);
    count += 6;
    // `bits` holds `count` unread low bits, at most 12 here. For "TWE=": T and W give 1238 with 12
    // bits, so 1238 >> 4 = 77 ("M") goes out and 6 stays; E makes 6 * 64 + 4 = 388 with 10 bits,
    // and 388 >> 2 = 97 ("a").
    if (count >= 8) {
      count -= 8;
      out.push_back(uint8_t(bits >> count));
      bits &= (1u << count) - 1;
    }
  }
  return out;
}

std::string web_page_event(std::string_view kind, std::string_view id,
                           const std::vector<std::pair<std::string, Json>>& fields) {
  // ordered_json keeps keys in insertion order, so `kind` and `id` must be set before the fields.
  // A field reusing one of those names would overwrite its value.
  nlohmann::ordered_json payload;
  payload["kind"] = std::string(kind);
  payload["id"] = std::string(id);
  for (const auto& [key, value] : fields) payload[key] = value;
  // Titles and addresses come from pages, and the replace handler swaps invalid UTF-8 for a
  // replacement character where the default would throw.
  return payload.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The returned pointer is borrowed from the app. Work that continues later should keep the id and
// call this again, as the save job does before its capture, and so gets "noPage" if the tab is
// gone.
TabAnswer find_web_tab(shell::App& app, std::string_view id) {
  LabelAnswer label = web_tab_label(id);
  if (!label.ok()) return {label.error, nullptr};
  shell::ChildView* view = app.child_view(label.label);
  if (!view) return {"noPage", nullptr};
  return {std::nullopt, view};
}

namespace {

// A saved page's tab may load its own file, however WebKit spells its address.
bool same_address(const std::string& url, const std::string& start) {
  if (url == start) return true;
  if (url.rfind("file:", 0) != 0 || start.rfind("file:", 0) != 0) return false;
  gchar* a = g_filename_from_uri(url.c_str(), nullptr, nullptr);
  gchar* b = g_filename_from_uri(start.c_str(), nullptr, nullptr);
  bool same = a && b && std::string(a) == b;
  g_free(a);
  g_free(b);
  return same;
}

// Owns copies of the command's arguments, so open_tab can run after the Invocation is gone. An
// empty `ask` optional means a tab without the ask button.
struct OpenRequest {
  std::string id;
  std::string owner;
  std::string target;
  double x = 0, y = 0, width = 1, height = 1;
  std::optional<std::string> ask;
};

// The handlers run long after this call, so they capture the strings by value and the app by
// pointer; the app must outlive the view.
shell::ChildViewHandlers tab_handlers(shell::App& app, const std::string& id, const std::string& owner,
                                      const std::string& start) {
  shell::App* a = &app;
  shell::ChildViewHandlers h;
  h.navigation = [start](const std::string& url) { return is_web_url(url) || same_address(url, start); };
  h.new_window = [a, id, owner](const std::string& url) {
    // The ask test has to come first: the ask address is itself https and would otherwise be
    // reported as a "newWindow".
    if (auto text = ask_address_text(url)) {
      if (shell::Window* w = a->window(owner)) gtk_widget_grab_focus(GTK_WIDGET(w->view()));
      a->emit_text_to(owner, "web-page", web_page_event("ask", id, {{"text", *text}}));
    } else if (is_web_url(url)) {
      a->emit_text_to(owner, "web-page", web_page_event("newWindow", id, {{"url", url}}));
    }
  };
  h.load = [a, id](const std::string& url, shell::PageLoad phase) {
    // A tab with an ask button starts on this blank page, which must not be reported as a load of
    // its own.
    if (url == "about:blank") return;
    a->emit_text("web-page",
                 web_page_event("load", id, {{"url", url}, {"loading", phase == shell::PageLoad::Started}}));
  };
  h.title = [a, id](const std::string& title) {
    a->emit_text("web-page", web_page_event("title", id, {{"title", title}}));
  };
  return h;
}

// Main thread: navigates the tab's view, or makes it (with the ask script when
// there is a label) and then navigates it.
shell::CommandReply open_tab(shell::App& app, const OpenRequest& req) {
  LabelAnswer label = web_tab_label(req.id);
  if (!label.ok()) return shell::CommandReply::fail(*label.error);
  // For a tab that already exists, just the address is used; the request's position, size, owner
  // and ask label are ignored.
  if (shell::ChildView* existing = app.child_view(label.label)) {
    existing->navigate(req.target);
    return shell::CommandReply::ok();
  }
  shell::ChildViewDef def;
  def.label = label.label;
  def.owner = req.owner;
  // The script applies to documents created after it is registered, so an ask tab starts blank,
  // registers the script, and navigates to the target last. Loading the target at once could leave
  // its first document without the button.
  def.url = req.ask ? "about:blank" : req.target;
  def.x = req.x;
  def.y = req.y;
  def.width = std::max(req.width, 1.0);
  def.height = std::max(req.height, 1.0);
  def.handlers = tab_handlers(app, req.id, req.owner, req.target);
  std::string error;
  shell::ChildView* view = app.create_child_view(std::move(def), error);
  if (!view) return shell::CommandReply::fail(error);
  if (!req.ask) return shell::CommandReply::ok();
  // The stand-in makes both calls take effect at once; their answers are dropped.
  call_devtools(app, view->view(), "Page.enable", "{}", [](DevtoolsAnswer) {});
  Json install{{"source", ask_script(*req.ask)}, {"worldName", kAskWorld}};
  call_devtools(app, view->view(), "Page.addScriptToEvaluateOnNewDocument", install.dump(), [](DevtoolsAnswer) {});
  view->navigate(req.target);
  return shell::CommandReply::ok();
}

OpenRequest open_request(Invocation& inv, std::string target) {
  OpenRequest req;
  req.id = inv.arg("id").get<std::string>();
  req.owner = inv.window;
  req.target = std::move(target);
  req.x = inv.arg("x").get<double>();
  req.y = inv.arg("y").get<double>();
  req.width = inv.arg("width").get<double>();
  req.height = inv.arg("height").get<double>();
  if (inv.arg("ask").is_string()) req.ask = inv.arg("ask").get<std::string>();
  return req;
}

// The view is made on the main thread; the pool thread does not wait for it.
shell::CommandReply open_later(Invocation& inv, OpenRequest req) {
  shell::App* app = inv.app;
  if (!app) return shell::CommandReply::fail("unavailable");
  auto reply = inv.answer_later();
  // The task captures `app`, `req` and `reply` but not `inv`, and the real outcome, including a
  // failed view creation, goes out through `reply`.
  app->post([app, req = std::move(req), reply] { reply->send(open_tab(*app, req)); });
  return shell::CommandReply::ok();
}

shell::CommandReply web_open(Invocation& inv) {
  UrlAnswer url = parse_web_url(inv.arg("url").get<std::string>());
  if (!url.ok()) return shell::CommandReply::fail(*url.error);
  // The label is not used here; checking it now refuses a bad id before anything is posted, and
  // open_tab builds it again.
  LabelAnswer label = web_tab_label(inv.arg("id").get<std::string>());
  if (!label.ok()) return shell::CommandReply::fail(*label.error);
  return open_later(inv, open_request(inv, url.url));
}

shell::CommandReply web_open_file(Invocation& inv) {
  std::string path = inv.arg("path").get<std::string>();
  std::string lower = lower_ascii(path);
  // Only the lowered copy is tested, so "Page.MHTML" passes, while the path is resolved in its
  // original spelling.
  if (!lower.ends_with(".mhtml") && !lower.ends_with(".mht")) return shell::CommandReply::fail("notPage");
  PathAnswer file = resolve_workspace_file(inv.state<VaultState>("state"), path);
  if (!file.ok()) return shell::CommandReply::fail(*file.error);
  // Bytes that are not UTF-8 stay as they are, escaped: the file is found again.
  gchar* uri = g_filename_to_uri(file.path.c_str(), nullptr, nullptr);
  if (!uri) return shell::CommandReply::fail("notFound");
  std::string target(uri);
  g_free(uri);
  LabelAnswer label = web_tab_label(inv.arg("id").get<std::string>());
  if (!label.ok()) return shell::CommandReply::fail(*label.error);
  return open_later(inv, open_request(inv, target));
}

shell::CommandReply web_place(Invocation& inv) {
  if (!inv.app) return shell::CommandReply::ok();
  TabAnswer tab = find_web_tab(*inv.app, inv.arg("id").get<std::string>());
  if (!tab.ok()) return shell::CommandReply::ok();
  double width = inv.arg("width").get<double>();
  double height = inv.arg("height").get<double>();
  // A collapsed area hides the view instead of sizing it: a width of 0.5 hides it even when
  // `visible` is true.
  if (height < 1 || width < 1 || !inv.arg("visible").get<bool>()) {
    tab.view->hide();
    return shell::CommandReply::ok();
  }
  // Placing comes before showing, so a hidden view does not appear at its old position.
  tab.view->place(inv.arg("x").get<double>(), inv.arg("y").get<double>(), width, height);
  tab.view->show();
  return shell::CommandReply::ok();
}

shell::CommandReply web_go(Invocation& inv) {
  if (!inv.app) return shell::CommandReply::fail("unavailable");
  TabAnswer tab = find_web_tab(*inv.app, inv.arg("id").get<std::string>());
  if (!tab.ok()) return shell::CommandReply::fail(*tab.error);
  std::string to = inv.arg("to").get<std::string>();
  if (to == "back") {
    tab.view->eval("history.back()");
  } else if (to == "forward") {
    tab.view->eval("history.forward()");
  } else if (to == "reload") {
    tab.view->reload();
  } else {
    // Reached after the tab lookup, so an unknown move on a missing tab answers "noPage", not
    // "badMove".
    return shell::CommandReply::fail("badMove");
  }
  return shell::CommandReply::ok();
}

shell::CommandReply web_close(Invocation& inv) {
  if (!inv.app) return shell::CommandReply::ok();
  TabAnswer tab = find_web_tab(*inv.app, inv.arg("id").get<std::string>());
  // A missing tab still answers ok, so closing the same tab twice is harmless.
  if (tab.ok()) tab.view->close();
  return shell::CommandReply::ok();
}

}  // namespace

void bind_web_commands(CommandTable& t) {
  t.bind("web_open", web_open);
  t.bind("web_open_file", web_open_file);
  t.bind("web_place", web_place);
  t.bind("web_go", web_go);
  t.bind("web_close", web_close);
  bind_web_save_command(t);
}

}  // namespace zemro
