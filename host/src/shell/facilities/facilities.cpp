/*
 * Builds the facilities that need little or no state of their own: page dialogs, events,
 * notifications, facts about the program and path arithmetic. A builder returns a Facility holding
 * a name, the handlers keyed by command and, for two of them, a script that replaces a browser
 * interface in the page. A handler reads its arguments from the call's JSON and answers through
 * the call's reply, at once except for a notification, which is shown in a spawned task. The only
 * state shared here is the counter for listener ids.
 */
#include "shell/facilities/facilities.h"

#include <glib.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>

#include "platform/process.h"
#include "platform/toast.h"
#include "shell/ipc.h"

#ifndef ZEMRO_VERSION
// A build that does not define the version still compiles, and shell_version then answers "0.0.0".
#define ZEMRO_VERSION "0.0.0"
#endif

namespace zemro {

namespace {

using shell::CommandReply;
namespace fs = std::filesystem;

// Shared by the event and app facilities, so an id from one never equals an id from the other. It
// starts at 1, which keeps 0 from being handed out, and is atomic so that two calls at once cannot
// get the same number.
std::atomic<uint64_t> g_next_id{1};

// The page's built-in questions go to the dialog facility; the permission table
// grants neither command, so alert shows nothing and confirm rejects.
constexpr const char* kDialogScript = R"JS((() => {
  const ipc = window.__ZEMRO_IPC__;
  if (!ipc) return;
  const text = (message) => (message === undefined ? '' : String(message));
  window.alert = function (message) {
    ipc.invoke('plugin:dialog|message', { message: text(message) }).catch((err) => {
      console.warn('[dialog] alert refused', err);
    });
  };
  window.confirm = function (message) {
    return ipc.invoke('plugin:dialog|confirm', { message: text(message) });
  };
})();
)JS";

// Stands in for the page's Notification interface: a new notification goes to the
// desktop's notification service through the notification facility.
constexpr const char* kNotificationScript = R"JS((() => {
  const ipc = window.__ZEMRO_IPC__;
  if (!ipc) return;
  class ShellNotification extends EventTarget {
    constructor(title, options) {
      super();
      const o = options || {};
      this.title = String(title);
      this.body = o.body === undefined ? '' : String(o.body);
      this.tag = o.tag === undefined ? '' : String(o.tag);
      this.data = o.data === undefined ? null : o.data;
      this.onshow = null;
      this.onerror = null;
      this.onclick = null;
      this.onclose = null;
      ipc.invoke('plugin:notification|notify', { options: { title: this.title, body: this.body } }).then(
        () => this.__fire('show'),
        (err) => {
          console.warn('[notification] not shown', err);
          this.__fire('error');
        },
      );
    }
    __fire(type) {
      const event = new Event(type);
      const handler = this['on' + type];
      if (typeof handler === 'function') handler.call(this, event);
      this.dispatchEvent(event);
    }
    close() {}
    static get permission() {
      return 'granted';
    }
    static requestPermission(callback) {
      if (typeof callback === 'function') callback('granted');
      return Promise.resolve('granted');
    }
  }
  Object.defineProperty(window, 'Notification', { value: ShellNotification, configurable: true, writable: true });
})();
)JS";

// Fetches a text argument without throwing: false when the arguments are no object, the key is
// absent or the value is no string, and `out` then keeps what it had. An empty string counts as
// present. The contains check has to come first, since indexing a const Json with an absent key is
// undefined.
bool text_arg(const Json& args, const char* key, std::string& out) {
  if (!args.is_object() || !args.contains(key) || !args[key].is_string()) return false;
  out = args[key].get<std::string>();
  return true;
}

// Event names: letters, digits, "-", "/", ":" and "_".
bool valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  // The bytes are read as unsigned char because std::isalnum is undefined for negative values,
  // which a plain char gives for bytes above 127. "download-done" passes, "a b" fails on the
  // space.
  for (unsigned char c : name) {
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  }
  return true;
}

void event_emit(shell::App& app, shell::CommandCall& call) {
  const Json& args = call.json();
  std::string event;
  if (!text_arg(args, "event", event) || !valid_event_name(event)) {
    call.reply->send(CommandReply::fail("invalid event name"));
    return;
  }
  // `value` throws on anything but an object; text_arg has already proved that the arguments are
  // one. A call without a payload is delivered with null.
  app.emit(event, args.value("payload", Json(nullptr)));
  call.reply->send(CommandReply::ok());
}

void event_emit_to(shell::App& app, shell::CommandCall& call) {
  const Json& args = call.json();
  std::string event, target;
  if (!text_arg(args, "event", event) || !valid_event_name(event)) {
    call.reply->send(CommandReply::fail("invalid event name"));
    return;
  }
  // The target comes either as the label itself or as an object with a "label" text. Any other
  // form leaves `target` empty, and the label check below decides on that.
  const Json& t = args.is_object() && args.contains("target") ? args["target"] : Json();
  if (t.is_string()) target = t.get<std::string>();
  if (t.is_object() && t.contains("label") && t["label"].is_string()) target = t["label"].get<std::string>();
  // Only the program's windows hear events; a web tab is no target.
  if (!shell::is_program_label(target)) {
    call.reply->send(CommandReply::fail("invalid event target"));
    return;
  }
  app.emit_to(target, event, args.value("payload", Json(nullptr)));
  call.reply->send(CommandReply::ok());
}

// The page keeps its own listeners (the shell delivers every event to every
// program page); the host only checks the name and hands out an id.
void event_listen(shell::App&, shell::CommandCall& call) {
  std::string event;
  if (!text_arg(call.json(), "event", event) || !valid_event_name(event)) {
    call.reply->send(CommandReply::fail("invalid event name"));
    return;
  }
  // Nothing is stored under the id; it only gives the page a number to tell its listeners apart.
  call.reply->send(CommandReply::ok(g_next_id++));
}

// The host holds no listener to drop, so only the event name is checked and an id in the arguments
// is not read.
void event_unlisten(shell::App&, shell::CommandCall& call) {
  std::string event;
  if (!text_arg(call.json(), "event", event) || !valid_event_name(event)) {
    call.reply->send(CommandReply::fail("invalid event name"));
    return;
  }
  call.reply->send(CommandReply::ok());
}

// ----------------------------------------------------------------------------- path

std::string path_text(const fs::path& p) {
  // Drops trailing slashes from a result, since lexically_normal keeps one: "a/b/" becomes "a/b".
  // The size test leaves the root "/" whole.
  std::string s = p.string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Without this, "/a/b/" would have an empty file name and "/a/b" as its parent; stripped, it gives
// "b" and "/a". The root stays "/".
fs::path stripped(const std::string& text) {
  std::string s = text;
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

// Maps the page's folder names to real folders. An empty result means that the name is unknown or
// that the desktop has no such folder set, and the caller reports both with one text. Nothing is
// created here, so a returned folder need not exist.
std::optional<fs::path> base_directory(shell::App& app, const std::string& name) {
  auto user_dir = [](GUserDirectory d) -> std::optional<fs::path> {
    const char* dir = g_get_user_special_dir(d);
    if (dir) return fs::path(dir);
    return std::nullopt;
  };
  const std::string id = app.context().config.identifier;
  const fs::path home = g_get_home_dir();
  if (name == "appData" || name == "appLocalData" || name == "appConfig") return app.data_dir();
  if (name == "appCache") return fs::path(g_get_user_cache_dir()) / id;
  if (name == "appLog") return app.data_dir() / "logs";
  if (name == "home") return home;
  if (name == "data" || name == "localData") return fs::path(g_get_user_data_dir());
  if (name == "config") return fs::path(g_get_user_config_dir());
  if (name == "cache") return fs::path(g_get_user_cache_dir());
  if (name == "temp") return fs::path(g_get_tmp_dir());
  if (name == "runtime") return fs::path(g_get_user_runtime_dir());
  if (name == "document") {
    // Documents is the one user folder with a fallback under the home folder; the others are
    // reported as unavailable when unset.
    auto d = user_dir(G_USER_DIRECTORY_DOCUMENTS);
    return d ? *d : home / "Documents";
  }
  if (name == "download") return user_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (name == "desktop") return user_dir(G_USER_DIRECTORY_DESKTOP);
  if (name == "picture") return user_dir(G_USER_DIRECTORY_PICTURES);
  if (name == "video") return user_dir(G_USER_DIRECTORY_VIDEOS);
  if (name == "audio") return user_dir(G_USER_DIRECTORY_MUSIC);
  if (name == "public") return user_dir(G_USER_DIRECTORY_PUBLIC_SHARE);
  if (name == "template") return user_dir(G_USER_DIRECTORY_TEMPLATES);
  if (name == "executable" || name == "resource") {
    // Both names mean the folder that holds the running program. If its path cannot be found,
    // control falls through to the empty result.
    if (auto exe = platform::executable_path()) return fs::path(*exe).parent_path();
  }
  return std::nullopt;
}

// Carries out one path command on text alone, apart from the folder lookups and the working folder
// that "resolve" uses. Links are not followed and nothing is checked for existence. Failures come
// back as replies, with the offending path in the text where there is one.
CommandReply path_command(shell::App& app, const std::string& command, const Json& args) {
  std::string path;
  auto need_path = [&]() { return text_arg(args, "path", path); };
  if (command == "basename") {
    if (!need_path()) return CommandReply::fail("missing text argument `path`");
    std::string name = stripped(path).filename().string();
    std::string ext;
    // The ending is compared as given, dot included: "photo.png" with ".png" gives "photo", with
    // "png" it gives "photo.". The strict size test keeps a name that equals the ending, so the
    // result is never emptied.
    if (text_arg(args, "ext", ext) && !ext.empty() && name.size() > ext.size() &&
        name.compare(name.size() - ext.size(), ext.size(), ext) == 0) {
      name.resize(name.size() - ext.size());
    }
    return CommandReply::ok(name);
  }
  if (command == "dirname") {
    if (!need_path()) return CommandReply::fail("missing text argument `path`");
    fs::path p = stripped(path);
    // A bare name such as "file" has no parent path, while the root is its own parent; both are
    // refused rather than answered with an empty or unchanged path.
    if (!p.has_parent_path() || p.parent_path() == p) return CommandReply::fail("path has no parent: " + path);
    return CommandReply::ok(p.parent_path().string());
  }
  if (command == "extname") {
    if (!need_path()) return CommandReply::fail("missing text argument `path`");
    std::string ext = stripped(path).extension().string();
    // The extension includes its dot, so fewer than two characters means none: "a." gives "." and
    // ".bashrc" gives nothing. "a.tar.gz" passes and answers "gz".
    if (ext.size() < 2) return CommandReply::fail("path has no extension: " + path);
    return CommandReply::ok(ext.substr(1));
  }
  if (command == "is_absolute") {
    if (!need_path()) return CommandReply::fail("missing text argument `path`");
    return CommandReply::ok(fs::path(path).is_absolute());
  }
  if (command == "normalize") {
    if (!need_path()) return CommandReply::fail("missing text argument `path`");
    // Normalizing an empty path leaves it empty, so the current folder is named explicitly.
    if (path.empty()) return CommandReply::ok(".");
    return CommandReply::ok(path_text(fs::path(path).lexically_normal()));
  }
  if (command == "join" || command == "resolve") {
    if (!args.is_object() || !args.contains("paths") || !args["paths"].is_array()) {
      return CommandReply::fail("missing list argument `paths`");
    }
    fs::path joined;
    for (const auto& part : args["paths"]) {
      if (!part.is_string()) return CommandReply::fail("paths must be texts");
      // Appending an absolute part replaces what was joined before it: "/a" and "/b" give "/b",
      // not "/a/b".
      joined /= part.get<std::string>();
    }
    // Relative results are anchored at the process's working folder before ".." is folded, so
    // leading ".." parts can be resolved too.
    if (command == "resolve") joined = fs::absolute(joined);
    std::string out = path_text(joined.lexically_normal());
    return CommandReply::ok(out.empty() ? "." : out);
  }
  if (command == "resolve_directory") {
    std::string directory;
    if (!text_arg(args, "directory", directory)) return CommandReply::fail("missing text argument `directory`");
    auto base = base_directory(app, directory);
    if (!base) return CommandReply::fail("unknown or unavailable folder: " + directory);
    fs::path out = *base;
    if (text_arg(args, "path", path) && !path.empty()) {
      // Normalizing first leaves ".." in a relative path only at its front, so testing the first
      // part is enough: "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and is
      // refused. Absolute paths are refused because appending one would discard the base folder.
      fs::path rel = fs::path(path).lexically_normal();
      if (rel.is_absolute() || (!rel.empty() && *rel.begin() == "..")) {
        return CommandReply::fail("path leaves the folder: " + path);
      }
      out /= rel;
    }
    return CommandReply::ok(path_text(out));
  }
  // Reached only when a name is registered in path_facility without a branch above; the two lists
  // have to be kept in step.
  return CommandReply::fail("Command plugin:path|" + command + " not found");
}

}  // namespace

// Registers no commands, only the page script. The script's confirm returns a promise where the
// browser's own returns a boolean, so page code has to await it.
shell::Facility dialog_facility() {
  shell::Facility f;
  f.name = "dialog";
  f.page_script = kDialogScript;
  return f;
}

shell::Facility event_facility() {
  shell::Facility f;
  f.name = "event";
  f.commands["emit"] = event_emit;
  f.commands["emit_to"] = event_emit_to;
  f.commands["listen"] = event_listen;
  f.commands["unlisten"] = event_unlisten;
  return f;
}

shell::Facility notification_facility() {
  shell::Facility f;
  f.name = "notification";
  f.page_script = kNotificationScript;
  auto notify = [](shell::App& app, shell::CommandCall& call) {
    const Json& args = call.json();
    // The page script nests the fields under "options"; a caller may also pass them at the top
    // level.
    const Json& o = args.is_object() && args.contains("options") ? args["options"] : args;
    std::string title, body;
    if (!text_arg(o, "title", title)) {
      call.reply->send(CommandReply::fail("a notification needs a title"));
      return;
    }
    // The body is optional: when it is missing or no text, the result is ignored and the body
    // stays empty.
    text_arg(o, "body", body);
    auto reply = call.reply;
    // The task holds its own copies of the texts and a share of the reply, so it does not depend
    // on `call` once this handler has returned. The page gets its answer only after the toast was
    // tried, which is what lets its script fire "show" or "error".
    app.spawn([reply, title, body] {
      reply->send(::platform::show_toast("Zemro", title, body) ? CommandReply::ok()
                                                          : CommandReply::fail("the notification could not be shown"));
    });
  };
  f.commands["notify"] = notify;
  f.commands["show"] = notify;
  // Desktop notifications need no permission here.
  f.commands["is_permission_granted"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(true));
  };
  // The fixed answers here have to agree with the page script, whose Notification.permission is
  // "granted" as well.
  f.commands["request_permission"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok("granted"));
  };
  f.commands["permission_state"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok("granted"));
  };
  f.commands["check_permissions"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok({{"display", "granted"}}));
  };
  return f;
}

shell::Facility app_facility() {
  shell::Facility f;
  f.name = "app";
  f.commands["name"] = [](shell::App& app, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(app.context().config.product_name));
  };
  f.commands["version"] = [](shell::App& app, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(app.context().config.version));
  };
  f.commands["identifier"] = [](shell::App& app, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(app.context().config.identifier));
  };
  // This is the version compiled into the shell, whereas "version" answers the one in the
  // program's configuration.
  f.commands["shell_version"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(ZEMRO_VERSION));
  };
  // Not installed from a package format.
  f.commands["bundle_type"] = [](shell::App&, shell::CommandCall& call) { call.reply->send(CommandReply::ok()); };
  f.commands["supports_multiple_windows"] = [](shell::App&, shell::CommandCall& call) {
    call.reply->send(CommandReply::ok(true));
  };
  // The desktop sends no application-level events (such as a back button) to listen to.
  f.commands["register_listener"] = [](shell::App&, shell::CommandCall& call) {
    // Answers with an id all the same, so that page code that registers a listener goes on as
    // usual; remove_listener has nothing to undo.
    call.reply->send(CommandReply::ok(g_next_id++));
  };
  f.commands["remove_listener"] = [](shell::App&, shell::CommandCall& call) { call.reply->send(CommandReply::ok()); };
  return f;
}

shell::Facility path_facility() {
  shell::Facility f;
  f.name = "path";
  for (const char* command :
       {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}) {
    // The handler captures its own std::string, by which path_command later picks the branch.
    std::string name = command;
    f.commands[name] = [name](shell::App& app, shell::CommandCall& call) {
      call.reply->send(path_command(app, name, call.json()));
    };
  }
  return f;
}

}  // namespace zemro
