/*
 * Prints web view pages, either because the page asked (on_print) or because the host did
 * (print_page). Both show the dialog over the view's window, unless an automation build names an
 * output file. A page's own request only logs a failure, while print_page keeps a heap-allocated
 * PrintRun that lives until end_run reports the outcome and deletes it.
 */
#include "shell/print.h"

#include <gtk/gtk.h>

#include <cstdlib>
#include <filesystem>

#include "shell/log.h"

namespace shell {

namespace {

void on_print_failed(WebKitPrintOperation*, GError* error, gpointer) {
  log_line("print", std::string("failed: ") + (error ? error->message : "unknown error"));
}

#ifdef ZEMRO_AUTOMATION
// The file printer's name is translated; the page's process finds it under the same name.
void print_to_file(WebKitPrintOperation* operation, const std::string& path) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  // The conversion needs an absolute path, which print_file_from has made sure of.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  g_free(uri);
  webkit_print_operation_set_print_settings(operation, settings);
  // The operation holds its own reference to the settings, so only ours is dropped here.
  g_object_unref(settings);
  webkit_print_operation_print(operation);
}
#endif

// One print of a page: answers once, then lets the operation go.
struct PrintRun {
  std::function<void(std::optional<std::string>)> done;
  WebKitPrintOperation* operation;
};

void end_run(PrintRun* run, std::optional<std::string> error) {
  // A failed operation emits "finished" after "failed"; with the handlers gone, that second signal
  // cannot reach the deleted run.
  g_signal_handlers_disconnect_by_data(run->operation, run);
  g_object_unref(run->operation);
  // The callback is moved out and called last, so it may do as it likes, even start another print,
  // without touching the freed run.
  auto done = std::move(run->done);
  delete run;
  if (done) done(std::move(error));
}

void on_run_finished(WebKitPrintOperation*, gpointer data) { end_run(static_cast<PrintRun*>(data), std::nullopt); }

void on_run_failed(WebKitPrintOperation*, GError* error, gpointer data) {
  end_run(static_cast<PrintRun*>(data), std::string(error ? error->message : "printing failed"));
}

GtkWindow* window_of(WebKitWebView* view) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  // The top of a view that is in no window is not a GtkWindow; the dialog then opens without a
  // parent.
  return GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr;
}

gboolean on_print(WebKitWebView* view, WebKitPrintOperation* operation, gpointer data) {
  g_signal_connect(operation, "failed", G_CALLBACK(on_print_failed), nullptr);
#ifdef ZEMRO_AUTOMATION
  if (auto file = print_file_from(std::getenv("ZEMRO_PRINT_TO_FILE"), GPOINTER_TO_INT(data) != 0)) {
    print_to_file(operation, *file);
    return TRUE;
  }
#else
  (void)data;
#endif
  webkit_print_operation_run_dialog(operation, window_of(view));
  // TRUE tells WebKit that the request is handled, so it does not open a dialog of its own.
  return TRUE;
}

}  // namespace

std::optional<std::string> print_file_from(const char* value, bool automation) {
  if (!automation || !value || !*value) return std::nullopt;
  std::filesystem::path path(value);
  if (!path.is_absolute()) return std::nullopt;
  return path.string();
}

void print_page(WebKitWebView* view, bool automation, std::function<void(std::optional<std::string>)> done) {
  // The run owns the new operation and is freed only by end_run, which must therefore be reached
  // once on each way out: finished, failed or cancelled.
  auto* run = new PrintRun{std::move(done), webkit_print_operation_new(view)};
  g_signal_connect(run->operation, "finished", G_CALLBACK(on_run_finished), run);
  g_signal_connect(run->operation, "failed", G_CALLBACK(on_run_failed), run);
#ifdef ZEMRO_AUTOMATION
  if (auto file = print_file_from(std::getenv("ZEMRO_PRINT_TO_FILE"), automation)) {
    print_to_file(run->operation, *file);
    return;
  }
#else
  (void)automation;
#endif
  // A cancelled dialog prints nothing, so nothing else will end the run.
  if (webkit_print_operation_run_dialog(run->operation, window_of(view)) == WEBKIT_PRINT_OPERATION_RESPONSE_CANCEL) {
    end_run(run, std::nullopt);
  }
}

void handle_printing(WebKitWebView* view, bool automation) {
  // The flag travels inside the pointer itself, so there is nothing to allocate or free for the
  // handler.
  g_signal_connect(view, "print", G_CALLBACK(on_print), GINT_TO_POINTER(automation ? 1 : 0));
}

}  // namespace shell
