#include "app/unresponsive.h"

#include <gtk/gtk.h>

#include "app/tray.h"

namespace zemro {

namespace {

constexpr const char* kDialogKey = "zemro-unresponsive-dialog";
constexpr const char* kAgainKey = "zemro-unresponsive-again";
// After Wait, how long a page that still does not answer goes before it is offered Reload again:
// WebKit tells only the change, so a page stuck for good would otherwise leave a frozen window.
constexpr guint kAskAgainSeconds = 10;

void ask(WebKitWebView* view);

void close_dialog(WebKitWebView* view) {
  if (auto* dialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), kDialogKey))) {
    g_object_set_data(G_OBJECT(view), kDialogKey, nullptr);
    gtk_widget_destroy(dialog);
  }
}

// The pending second asking, if any, goes with its key: when replaced, cleared or the view ends.
void forget_asking_again(WebKitWebView* view) { g_object_set_data(G_OBJECT(view), kAgainKey, nullptr); }

void ask_again_later(WebKitWebView* view) {
  guint source = g_timeout_add_seconds(kAskAgainSeconds, [](gpointer data) -> gboolean {
    auto* view = static_cast<WebKitWebView*>(data);
    // This source ends by returning; its key must not remove it again.
    g_object_steal_data(G_OBJECT(view), kAgainKey);
    if (!webkit_web_view_get_is_web_process_responsive(view)) ask(view);
    return G_SOURCE_REMOVE;
  }, view);
  g_object_set_data_full(G_OBJECT(view), kAgainKey, GUINT_TO_POINTER(source),
                         [](gpointer id) { g_source_remove(GPOINTER_TO_UINT(id)); });
}

void on_response(GtkDialog*, gint response, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  close_dialog(view);
  if (response != GTK_RESPONSE_ACCEPT) {
    // Wait, or the dialog closed: asked again while the page stays stuck.
    ask_again_later(view);
    return;
  }
  // A stuck process does not take a reload: it is ended, and the page loads in a new one.
  webkit_web_view_terminate_web_process(view);
  webkit_web_view_reload(view);
}

void ask(WebKitWebView* view) {
  if (g_object_get_data(G_OBJECT(view), kDialogKey)) return;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top)) return;
  const UnresponsiveTexts& texts = unresponsive_texts(host_language());
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(top), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", texts.title);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.body);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), texts.wait, GTK_RESPONSE_REJECT, texts.reload, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_object_set_data(G_OBJECT(view), kDialogKey, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), view);
  gtk_widget_show(dialog);
}

void on_responsive_changed(GObject* object, GParamSpec*, gpointer) {
  auto* view = WEBKIT_WEB_VIEW(object);
  forget_asking_again(view);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    close_dialog(view);
    return;
  }
  ask(view);
}

}  // namespace

const UnresponsiveTexts& unresponsive_texts(const std::string& language) {
  static const UnresponsiveTexts en{
      "Zemro is not responding", "This window stopped answering. Wait a moment, or reload it; text typed in the last seconds may be lost.",
      "Wait", "Reload"};
  static const UnresponsiveTexts de{
      "Zemro reagiert nicht",
      "Dieses Fenster antwortet nicht mehr. Warten Sie einen Moment oder laden Sie es neu; zuletzt Getipptes kann verloren gehen.",
      "Warten", "Neu laden"};
  static const UnresponsiveTexts zh{"Zemro 没有响应", "此窗口停止了响应。可以稍等片刻，或重新加载；最后几秒输入的文字可能会丢失。", "等待",
                                    "重新加载"};
  if (language == "zh") return zh;
  if (language == "de") return de;
  return en;
}

void watch_responsiveness(shell::Window& window) {
  g_signal_connect(window.view(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), nullptr);
}

}  // namespace zemro
