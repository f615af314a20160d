#include <string>
#include <vector>

#include "app_config.h"

namespace zemro {

namespace {

// What each facility lets the pages call. Every grant is the same: the main
// window and the application windows, pages from the program's own origin only.
struct Granted {
  const char* facility;
  std::vector<const char*> commands;
};

const std::vector<Granted> kGranted = {
    {"app",
     {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
      "version", "shell_version"}},
    {"event", {"emit", "emit_to", "listen", "unlisten"}},
    {"fs",
     {"copy_file", "create", "exists", "fstat", "ftruncate", "lstat", "mkdir", "open", "read", "read_dir", "read_file",
      "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "remove", "rename", "seek", "stat",
      "truncate", "unwatch", "watch", "write", "write_file", "write_text_file"}},
    {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
    {"menu",
     {"append", "create_default", "get", "insert", "is_checked", "is_enabled", "items", "new", "popup", "prepend",
      "remove", "remove_at", "set_accelerator", "set_as_app_menu", "set_as_help_menu_for_nsapp", "set_as_window_menu",
      "set_as_windows_menu_for_nsapp", "set_checked", "set_enabled", "set_icon", "set_text", "text"}},
    {"notification",
     {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
      "is_permission_granted", "list_channels", "notify", "permission_state", "register_action_types",
      "register_listener", "remove_active", "request_permission", "show"}},
    {"opener", {"open_url", "reveal_item_in_dir"}},
    {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
    {"resources", {"close"}},
    {"sql", {"close", "execute", "load", "select"}},
    {"tray",
     {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
      "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
    {"webview", {"get_all_webviews", "internal_toggle_devtools", "print", "set_webview_zoom", "webview_position", "webview_size"}},
    {"window",
     {"activity_name",     "available_monitors", "close",          "current_monitor",
      "cursor_position",   "get_all_windows",    "inner_position", "inner_size",
      "internal_toggle_maximize", "is_always_on_top", "is_closable", "is_decorated",
      "is_enabled",        "is_focused",         "is_fullscreen",  "is_maximizable",
      "is_maximized",      "is_minimizable",     "is_minimized",   "is_resizable",
      "is_visible",        "minimize",           "monitor_from_point", "outer_position",
      "outer_size",        "primary_monitor",    "scale_factor",   "scene_identifier",
      "set_focus",         "set_min_size",       "start_dragging", "theme",
      "title",             "toggle_maximize",    "unminimize"}},
};

}  // namespace

// The built-in commands the pages may call. Dialog and log commands are granted to
// nobody; neither is anything that shows, hides, moves or resizes a window, nor the
// opener's open_path.
shell::PermissionTable permission_table() {
  shell::PermissionTable table;
  const shell::Grant grant{{"main", "win-*"}, true};
  for (const auto& [facility, commands] : kGranted) {
    for (const char* command : commands) {
      table.commands[std::string("plugin:") + facility + "|" + command] = {grant};
    }
  }
  // The file-system scope starts empty: the vault start-up adds the wiki and
  // sources roots at run time.
  table.fs_allow = {};
  table.opener_allow = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

}  // namespace zemro
