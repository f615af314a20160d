#pragma once
// Desktop notifications (the stand-in for toast notifications): libnotify over
// the session bus's org.freedesktop.Notifications.
#include <string>

namespace platform {

// Shows one notification; false (and `error` set) when no notification service
// took it. The first call names the program to the service. Any thread.
bool show_toast(const std::string& app_name, const std::string& title, const std::string& body,
                std::string* error = nullptr);

}  // namespace platform
