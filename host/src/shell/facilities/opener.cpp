// The opener facility: addresses and files go to the desktop's default handler.
#include <gio/gio.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "shell/facilities/facilities.h"

namespace zemro {

using shell::Json;

namespace {

using shell::CommandReply;

using Done = std::function<void(std::optional<std::string>)>;

// Test builds driven by WebDriver may record what would be opened instead of
// starting a browser or a file manager.
bool record_instead(shell::App& app, const std::string& line) {
#ifdef ZEMRO_AUTOMATION
  // In such a build a line is recorded only when the app runs under automation and the variable
  // names a log; otherwise the caller goes on and really launches.
  const char* log = std::getenv("ZEMRO_OPENER_LOG");
  if (!app.automation() || !log || !*log) return false;
  if (FILE* f = std::fopen(log, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
  // True even if the log could not be opened, so a recorded run starts no outside program. Callers
  // take true as "handled" and report success at once.
  return true;
#else
  (void)app;
  (void)line;
  return false;
#endif
}

void launched(GObject*, GAsyncResult* result, gpointer data) {
  // Takes back the Done that open_with_default_handler allocated with new, so it is freed on each
  // way out. It may hold an empty function, hence the test before the call.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
  std::optional<std::string> text;
  if (!ok) text = error ? error->message : "could not open the address";
  if (error) g_error_free(error);
  if (*done) (*done)(text);
}

// Links the page opens elsewhere: target "_blank", or Ctrl or Shift held.
constexpr const char* kOpenerScript = R"JS((() => {
  if (!window.__ZEMRO_IPC__) return;
  window.addEventListener('click', (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const path = typeof event.composedPath === 'function' ? event.composedPath() : [event.target];
    const link = path.find((el) => el && el.tagName && el.tagName.toUpperCase() === 'A' && el.href);
    if (!link) return;
    if (!(link.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch (_) {
      return;
    }
    if (!['http:', 'https:', 'mailto:', 'tel:'].includes(url.protocol)) return;
    event.preventDefault();
    window.__ZEMRO_IPC__.invoke('plugin:opener|open_url', { url: url.href }).catch((err) => {
      console.warn('[opener] link not opened', err);
    });
  });
})();
)JS";

void open_url(shell::App& app, shell::CommandCall& call) {
  const Json& args = call.json();
  if (!args.is_object() || !args.contains("url") || !args["url"].is_string()) {
    call.reply->send(CommandReply::fail("open_url needs a url text"));
    return;
  }
  std::string url = args["url"];
  // The whole URL text is matched here, on the host side, for each call of the command. The scheme
  // list in the page script only decides which clicks turn into a call.
  if (!opener_allows(app.context().permissions, url)) {
    call.reply->send(CommandReply::fail("not allowed to open " + url));
    return;
  }
  // The launch ends after this handler has returned, so the callback keeps its own copy of the
  // reply handle instead of touching `call`.
  auto reply = call.reply;
  open_with_default_handler(app, url, [reply](std::optional<std::string> error) {
    reply->send(error ? CommandReply::fail(*error) : CommandReply::ok());
  });
}

void reveal_item_in_dir(shell::App& app, shell::CommandCall& call) {
  const Json& args = call.json();
  if (!args.is_object() || !args.contains("path") || !args["path"].is_string()) {
    call.reply->send(CommandReply::fail("reveal_item_in_dir needs a path text"));
    return;
  }
  std::filesystem::path path = args["path"].get<std::string>();
  std::error_code ec;
  // A relative path would depend on the process's working directory, so it is refused. With the
  // error_code overload, a path that cannot be examined counts as missing and does not throw.
  if (!path.is_absolute() || !std::filesystem::exists(path, ec)) {
    call.reply->send(CommandReply::fail("no such file or folder: " + path.string()));
    return;
  }
  auto reply = call.reply;
  reveal_item(app, path, [reply](std::optional<std::string> error) {
    reply->send(error ? CommandReply::fail(*error) : CommandReply::ok());
  });
}

// What `revealed` needs once the bus has answered: the path for the fallback and the callback to
// finish with. `revealed` owns and frees it; `app` is only borrowed and must outlive the call.
struct Reveal {
  shell::App* app;
  std::string path;
  Done done;
};

// Ends the ShowItems call. The finish function gives either an answer or an error, so the error is
// set whenever the answer is null. `done` is either called here or moved on to the fallback, not
// both.
void revealed(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Reveal> r(static_cast<Reveal*>(data));
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
  if (answer) {
    g_variant_unref(answer);
    r->done(std::nullopt);
    return;
  }
  g_error_free(error);
  // No file manager answers on the bus: open the folder that holds the item.
  std::string folder = std::filesystem::path(r->path).parent_path().string();
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, nullptr);
  std::string folder_uri = uri ? uri : "";
  g_free(uri);
  open_with_default_handler(*r->app, folder_uri, std::move(r->done));
}

}  // namespace

// One matching pattern is enough, and an empty list allows nothing.
bool opener_allows(const shell::PermissionTable& table, const std::string& url) {
  for (const auto& pattern : table.opener_allow) {
    if (shell::glob_match(pattern, url)) return true;
  }
  return false;
}

// `done` runs before this returns when the line was recorded, and later, from `launched`, when a
// launch was started. Callers must cope with both.
void open_with_default_handler(shell::App& app, const std::string& uri, Done done) {
  if (record_instead(app, "open " + uri)) {
    if (done) done(std::nullopt);
    return;
  }
  g_app_info_launch_default_for_uri_async(uri.c_str(), nullptr, nullptr, launched, new Done(std::move(done)));
}

void reveal_item(shell::App& app, const std::filesystem::path& path, Done done) {
  if (record_instead(app, "reveal " + path.string())) {
    done(std::nullopt);
    return;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  // Either one may be missing, so only what was obtained is released. g_free accepts null,
  // g_object_unref does not.
  if (!bus || !uri) {
    g_free(uri);
    if (bus) g_object_unref(bus);
    done("no file manager could be reached");
    return;
  }
  const gchar* uris[] = {uri, nullptr};
  // If nobody answers within 5000 ms the call ends with an error, and `revealed` falls back to
  // opening the folder. The "^as" format copies the strings and the pending call holds its own
  // reference to the bus, so both can be released right below.
  g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                         "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
                         G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, revealed, new Reveal{&app, path.string(), std::move(done)});
  g_free(uri);
  g_object_unref(bus);
}

shell::Facility opener_facility() {
  shell::Facility f;
  f.name = "opener";
  f.page_script = kOpenerScript;
  f.commands["open_url"] = open_url;
  f.commands["reveal_item_in_dir"] = reveal_item_in_dir;
  return f;
}

}  // namespace zemro
