#include "shell/downloads.h"

#include <gtk/gtk.h>

#include <string>

#include "shell/app.h"
#include "shell/ipc.h"

namespace shell {

namespace {

// Whose download asks: the web tab's label (empty for the program's own
// windows), told when its asking is over, once.
struct Asker {
  App* app;
  std::string label;
  bool settled = false;
  void settle() {
    if (settled || label.empty()) return;
    settled = true;
    if (ChildView* child = app->child_view(label)) child->download_settled();
  }
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_name, gpointer data) {
  auto* asker = static_cast<Asker*>(data);
  GtkWindow* owner = nullptr;
  if (WebKitWebView* view = webkit_download_get_web_view(download)) {
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
    if (GTK_IS_WINDOW(top)) owner = GTK_WINDOW(top);
  }
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  const char* downloads = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  gtk_file_chooser_set_current_folder(chooser, downloads ? downloads : g_get_home_dir());
  if (suggested_name && *suggested_name) gtk_file_chooser_set_current_name(chooser, suggested_name);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);

  // WebKit holds the download until the destination is decided, so the dialog
  // runs here, in its own loop.
  gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
  gchar* uri = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_uri(chooser) : nullptr;
  g_object_unref(dialog);
  asker->settle();
  if (!uri) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The dialog asked before replacing a file.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, uri);
  g_free(uri);
  return TRUE;
}

constexpr const char* kFailedKey = "zemro-download-failed";
constexpr const char* kCancelledKey = "zemro-download-cancelled";

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
  if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) {
    g_object_set_data(G_OBJECT(download), kCancelledKey, GINT_TO_POINTER(1));
  }
}

// The page that started the download hears how it ended ("download-done" with
// `ok`, `cancelled` and the saved file's name), since the dialog and the writing
// happen out of its sight. Only the program's own pages hear it, not a web tab.
void on_finished(WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  const char* page = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!page || std::string(page).rfind(std::string(kAppOrigin) + "/", 0) != 0) return;
  std::string name;
  if (const char* destination = webkit_download_get_destination(download)) {
    if (gchar* path = g_filename_from_uri(destination, nullptr, nullptr)) {
      gchar* base = g_path_get_basename(path);
      name = base;
      g_free(base);
      g_free(path);
    }
  }
  const bool failed = g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr;
  const bool cancelled = g_object_get_data(G_OBJECT(download), kCancelledKey) != nullptr;
  const Json payload{{"ok", !failed}, {"cancelled", cancelled}, {"name", name}};
  const std::string script = event_script("download-done", payload.dump(-1, ' ', false, Json::error_handler_t::replace));
  webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<App*>(data);
  ChildView* child = app->child_view_of(webkit_download_get_web_view(download));
  if (child && !child->admit_download()) {
    webkit_download_cancel(download);
    return;
  }
  auto* asker = new Asker{app, child ? child->label() : std::string()};
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), asker);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
  // A download that fails before it asks (a refused address) ends the asking too.
  g_signal_connect(download, "failed", G_CALLBACK(+[](WebKitDownload*, GError*, gpointer a) {
                     static_cast<Asker*>(a)->settle();
                   }),
                   asker);
  g_object_weak_ref(
      G_OBJECT(download),
      [](gpointer a, GObject*) {
        static_cast<Asker*>(a)->settle();
        delete static_cast<Asker*>(a);
      },
      asker);
}

}  // namespace

void handle_downloads(App& app, WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace shell
