#include "app/unresponsive.h"

#include <gtk/gtk.h>

#include "app/tray.h"

namespace zemro {

namespace {

constexpr const char* kDialogKey = "zemro-unresponsive-dialog";

void close_dialog(WebKitWebView* view) {
  if (auto* dialog = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(view), kDialogKey))) {
    g_object_set_data(G_OBJECT(view), kDialogKey, nullptr);
    gtk_widget_destroy(dialog);
  }
}

void on_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  close_dialog(view);
  if (response != GTK_RESPONSE_ACCEPT) return;
  // A stuck process does not take a reload: it is ended, and the page loads in a new one.
  webkit_web_view_terminate_web_process(view);
  webkit_web_view_reload(view);
}

void on_responsive_changed(GObject* object, GParamSpec*, gpointer data) {
  auto* view = WEBKIT_WEB_VIEW(object);
  if (webkit_web_view_get_is_web_process_responsive(view)) {
    close_dialog(view);
    return;
  }
  if (g_object_get_data(G_OBJECT(view), kDialogKey)) return;
  const UnresponsiveTexts& texts = unresponsive_texts(host_language());
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(data), GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_WARNING,
                                             GTK_BUTTONS_NONE, "%s", texts.title);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", texts.body);
  gtk_dialog_add_buttons(GTK_DIALOG(dialog), texts.wait, GTK_RESPONSE_REJECT, texts.reload, GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
  g_object_set_data(G_OBJECT(view), kDialogKey, dialog);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), view);
  gtk_widget_show(dialog);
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
  g_signal_connect(window.view(), "notify::is-web-process-responsive", G_CALLBACK(on_responsive_changed), window.gtk());
}

}  // namespace zemro
