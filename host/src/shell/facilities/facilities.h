#pragma once
// The shell's built-in facilities as the program adds them at start-up. Each
// answers "plugin:<facility>|<command>" calls that the permission table let through.
#include <filesystem>
#include <string>

#include "shell/app.h"
#include "shell/utf8.h"

namespace zemro {

using shell::Json;

// State of the dialog facility; the folder and file pickers use it.
struct DialogState {};

shell::Facility dialog_facility();
shell::Facility nav_guard_facility();
shell::Facility opener_facility();
shell::Facility sql_facility();
shell::Facility fs_facility();
shell::Facility notification_facility();
shell::Facility event_facility();
shell::Facility window_facility();
shell::Facility webview_facility();
shell::Facility app_facility();
shell::Facility path_facility();

// Opens an address with the desktop's default handler, naming no application; the
// answer is null or the platform's error text. Asynchronous: `done` runs on the
// main thread. Must be called on the main thread.
void open_with_default_handler(shell::App& app, const std::string& uri,
                               std::function<void(std::optional<std::string> error)> done = nullptr);

// Shows a file or folder selected in its folder: the file manager's ShowItems over
// the session bus, else the folder opened with the default handler. `done` gets
// null or the platform's error text, on the main thread. Main thread only.
void reveal_item(shell::App& app, const std::filesystem::path& path,
                 std::function<void(std::optional<std::string> error)> done);

// Whether the opener's scope lets the address through (the table's URL patterns).
bool opener_allows(const shell::PermissionTable& table, const std::string& url);

}  // namespace zemro
