#pragma once
// The file-open dialog for several files and the clipboard's file list, the GTK
// stand-ins beside the vault's folder picker.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zemro {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

// GTK's native file chooser for several files on the main thread, over the
// calling window; the calling thread (never the main one) waits until it closes.
// The chosen local paths, or nothing when cancelled.
std::optional<std::vector<std::string>> pick_files_native(shell::App& app, const std::string& window_label,
                                                          const std::vector<FileFilter>& filters);

// Tests only: answers in place of the dialog when set.
extern std::function<std::optional<std::vector<std::string>>(const std::vector<FileFilter>&)> pick_files_override;

// The local paths of the files copied to the clipboard ("x-special/gnome-copied-files"
// or "text/uri-list"), in order; empty when it holds none. Main thread only.
std::vector<std::string> clipboard_file_paths();

// Local paths of the "file:" addresses among the lines of a uri-list or a
// gnome-copied-files text ("copy"/"cut" first line and "#" comments ignored).
std::vector<std::string> file_paths_of_uri_list(const std::string& text);

}  // namespace zemro
