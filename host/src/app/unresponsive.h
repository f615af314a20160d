#pragma once
// A window whose page stops answering (its web process stuck, as WebKitGTK's
// media player can leave it) gets a dialog from the host, which still runs:
// wait, or reload the page in a fresh web process. The dialog goes by itself
// when the page answers again, and comes back every 10 s after Wait while the
// page stays stuck.
#include <string>

#include "shell/window.h"

namespace zemro {

struct UnresponsiveTexts {
  const char* title;
  const char* body;
  const char* wait;
  const char* reload;
};
const UnresponsiveTexts& unresponsive_texts(const std::string& language);

// Watches the window's web view for as long as it lives.
void watch_responsiveness(shell::Window& window);

}  // namespace zemro
