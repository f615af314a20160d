/*
 * Shows a folder dialog to a thread that waits for it, opens a folder through the desktop's
 * handler, and starts the program anew in a second process. The dialog spans two threads: the
 * caller posts a task to the main loop and blocks on a future, the task shows the dialog, and the
 * response handler fills the promise. The other two functions work on the calling thread and share
 * no state with the dialog.
 */
#include "platform/vault_platform.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "desktop/single_instance.h"
#include "platform/descriptor_limit.h"
#include "platform/process.h"
#include "shell/file_read.h"
#include "shell/log.h"

// POSIX leaves this declaration to the program. The restart passes it on, so the new process gets
// the environment as it is at that moment.
extern char** environ;

namespace zemro {

namespace fs = std::filesystem;

namespace {

using ChoicePromise = std::promise<FolderChoice>;

// Called on the main loop when the dialog closes. `data` is a heap copy of the shared pointer made
// for this call, and the unique_ptr frees it on return.
void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<std::shared_ptr<ChoicePromise>> promise(static_cast<std::shared_ptr<ChoicePromise>*>(data));
  FolderChoice choice;
  if (response == GTK_RESPONSE_ACCEPT) {
    GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog));
    // Null for a place without a local path, such as a remote share; that is answered as Failed,
    // while a cancelled dialog leaves the choice as constructed.
    char* path = file ? g_file_get_path(file) : nullptr;
    if (path) {
      choice.kind = FolderChoice::Kind::Chosen;
      choice.path = path;
    } else {
      choice.kind = FolderChoice::Kind::Failed;
      choice.error = "the chosen folder is not a local path";
    }
    g_free(path);
    if (file) g_object_unref(file);
  }
  (*promise)->set_value(std::move(choice));
  // Drops the reference from gtk_file_chooser_native_new, which kept the dialog alive while it was
  // shown.
  g_object_unref(dialog);
}

}  // namespace

FolderChoice pick_folder_native(shell::App& app, const std::string& window_label, const fs::path& start) {
  auto promise = std::make_shared<ChoicePromise>();
  auto answer = promise->get_future();
  app.post([&app, window_label, start, promise] {
    // Looked up here, on the main thread, since the window may have closed after the call; the
    // dialog then has no parent and is not modal.
    shell::Window* owner = app.window(window_label);
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(nullptr, owner ? owner->gtk() : nullptr,
                                                               GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start.c_str());
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), new std::shared_ptr<ChoicePromise>(promise));
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The main loop ended before the dialog could be shown.
    return {};
  }
}

std::optional<std::string> open_folder_native(const std::string& path) {
  std::error_code ec;
  // g_filename_to_uri refuses relative paths. If this fails, the path goes on as given and the URI
  // step reports what is wrong.
  fs::path absolute = fs::absolute(path, ec);
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(ec ? path.c_str() : absolute.c_str(), nullptr, &error);
  if (!uri) {
    std::string text = error ? error->message : "not a local path";
    if (error) g_error_free(error);
    return text;
  }
  gboolean ok = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (ok) return std::nullopt;
  std::string text = error ? error->message : "could not open the folder";
  if (error) g_error_free(error);
  return text;
}

void restart_program() {
  // The new process must find the instance name free, or it would hand over to us.
  release_single_instance();

  std::string raw;
  read_whole_file("/proc/self/cmdline", raw);  // unreadable: no arguments, so no new start
  std::vector<std::string> args;
  // Each argument ends in a NUL: "a\0-b\0" gives "a" from 0 to 1, then "-b" from 2 to 4, and stops
  // at 5. Empty arguments are kept.
  for (size_t start = 0; start < raw.size();) {
    size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    args.push_back(raw.substr(start, end - start));
    start = end + 1;
  }
  auto exe = platform::executable_path();
  if (exe && !args.empty()) {
    std::vector<char*> argv;
    // These point into `args`, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Our sockets, databases and pipes stay ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // A spawned process inherits the calling thread's signal mask; with an empty one, no signal
    // starts out blocked there.
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK);
    // The new program starts as this one did, and raises its limit itself; this
    // one ends at once.
    platform::restore_descriptor_limit();
    pid_t pid = 0;
    if (posix_spawn(&pid, exe->c_str(), &actions, &attr, argv.data(), environ) != 0) {
      shell::log_line("vault", "error: the program could not be started again");
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
  } else {
    shell::log_line("vault", "error: the program's own path is unknown; not started again");
  }
  // _exit writes out no stdio buffers, so this must come first.
  std::fflush(nullptr);
  // Ends at once, as a restart does: no window, page or task outlives this call.
  _exit(0);
}

}  // namespace zemro
