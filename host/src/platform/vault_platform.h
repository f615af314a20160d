#pragma once
// The vault's platform parts: the folder dialog, the file manager and the restart.
#include <filesystem>
#include <optional>
#include <string>

#include "desktop/vault.h"
#include "shell/app.h"

namespace zemro {

// GTK's native folder chooser on the main thread, over the calling window; the
// calling thread (never the main one) waits until it closes.
FolderChoice pick_folder_native(shell::App& app, const std::string& window_label, const std::filesystem::path& start);
// Opens a folder with the desktop's default handler; an error text or nothing.
std::optional<std::string> open_folder_native(const std::string& path);
// Gives up the single-instance name, starts the program again with the same
// arguments and ends this process; open pages get no answers.
[[noreturn]] void restart_program();

}  // namespace zemro
