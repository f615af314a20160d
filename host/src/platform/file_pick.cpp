/*
 * Turns the user's file choices into local paths, from a dialog or from the clipboard. The dialog
 * path crosses threads: the caller posts the work to the main thread and blocks on a future, which
 * the dialog's response handler fulfils. So calling it on the main thread would deadlock, as the
 * loop that shows the dialog would be the one waiting. The clipboard path stays on the main thread
 * and passes its text through the uri-list parser.
 */
#include "platform/file_pick.h"

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <future>
#include <memory>

namespace zemro {

std::function<std::optional<std::vector<std::string>>(const std::vector<FileFilter>&)> pick_files_override;

namespace {

using FilesPromise = std::promise<std::optional<std::vector<std::string>>>;

// Owns `data`, the heap-held pointer made at connect time, and frees it on return. A response
// other than accept leaves the answer empty; accepting only remote items gives a list with no
// entries, so the two stay distinct.
void on_files_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<FilesPromise>> promise(static_cast<std::shared_ptr<FilesPromise>*>(data));
  std::optional<std::vector<std::string>> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    chosen.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* it = files; it; it = it->next) {
      char* path = g_file_get_path(G_FILE(it->data));
      if (path) chosen->push_back(path);  // a remote item has no local path
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
  }
  (*promise)->set_value(std::move(chosen));
  g_object_unref(dialog);
}

}  // namespace

std::optional<std::vector<std::string>> pick_files_native(shell::App& app, const std::string& window_label,
                                                          const std::vector<FileFilter>& filters) {
  // Shared because the posted closure must be copyable. If that closure is dropped unrun, the last
  // reference goes with it and the waiting future throws broken_promise, caught below.
  auto promise = std::make_shared<FilesPromise>();
  auto answer = promise->get_future();
  app.post([&app, window_label, filters, promise] {
    shell::Window* owner = app.window(window_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, owner ? owner->gtk() : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
    for (const auto& f : filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& ext : f.extensions) {
        // Any letter case, as the Windows dialog matches.
        std::string pattern = "*.";
        // GTK patterns match by case, so each letter becomes a two-letter set: "mp3" gives
        // "*.[mM][pP]3".
        for (char c : ext) {
          if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
          } else {
            pattern += c;
          }
        }
        gtk_file_filter_add_pattern(filter, pattern.c_str());
      }
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_files_response), new std::shared_ptr<FilesPromise>(promise));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::nullopt;  // the main loop ended before the dialog could be shown
  }
}

std::vector<std::string> file_paths_of_uri_list(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // At `start == size` one last empty line is read and skipped; `start` then passes the size and
  // ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    char* path = g_filename_from_uri(line.c_str(), nullptr, nullptr);
    if (path) out.push_back(path);
    g_free(path);
  }
  return out;
}

std::vector<std::string> clipboard_file_paths() {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  // The second format is tried also when the first is present but yields no local path.
  for (const char* target : {"x-special/gnome-copied-files", "text/uri-list"}) {
    GtkSelectionData* data = gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern(target, FALSE));
    if (!data) continue;
    const guchar* bytes = gtk_selection_data_get_data(data);
    gint length = gtk_selection_data_get_length(data);
    std::string text = bytes && length > 0 ? std::string(reinterpret_cast<const char*>(bytes), length) : "";
    gtk_selection_data_free(data);
    auto paths = file_paths_of_uri_list(text);
    if (!paths.empty()) return paths;
  }
  return {};
}

}  // namespace zemro
