/*
 * Sets the GLib program name from the identifier; preparing a window changes nothing.
 */
#include "lib/window_prep.h"

#include <glib.h>

namespace zemro {

void prepare_window(shell::App&, shell::Window&) {}

void set_app_user_model_id(const std::string& identifier) {
  g_set_prgname(identifier.c_str());
}

}  // namespace zemro
