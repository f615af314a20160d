/*
 * Sends one desktop notification at a time, starting libnotify when needed and reporting failure
 * through the result and an optional text.
 */
#include "platform/toast.h"

#include <libnotify/notify.h>

#include <mutex>

namespace platform {

bool show_toast(const std::string& app_name, const std::string& title, const std::string& body, std::string* error) {
  // libnotify keeps one global state; the facility calls in from task threads.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  // After a failed start the next call tries again.
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    if (error) *error = "the notification library could not start";
    return false;
  }
  NotifyNotification* note = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
  GError* failure = nullptr;
  bool shown = notify_notification_show(note, &failure);
  // Copies the message before g_clear_error frees it; `failure` may still be null here.
  if (!shown && error) *error = failure ? failure->message : "the notification was not shown";
  g_clear_error(&failure);
  g_object_unref(note);
  return shown;
}

}  // namespace platform
