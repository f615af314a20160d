/*
 * Decides whether a web view may draw with accelerated compositing. The policy function turns the
 * environment and the render nodes into one answer, kept for the rest of the process, and touches
 * the settings only when compositing has to go.
 */
#include "shell/drawing.h"

#include <webkit2/webkit2.h>

#include <cstdlib>
#include <string_view>
#include <system_error>

namespace shell {

bool drawn_in_software(const char* always_software, const std::filesystem::path& dri) {
  if (always_software && *always_software && std::string_view(always_software) != "0") return true;
  std::error_code error;
  // The error_code overloads end the loop on a missing or unreadable folder instead of throwing,
  // so the answer is then true.
  for (std::filesystem::directory_iterator it(dri, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string().rfind("renderD", 0) == 0) return false;
  }
  return true;
}

bool bench_compositing(const char* value, bool automation) {
  return automation && value && std::string_view(value) == "1";
}

void apply_drawing_policy(WebKitSettings* settings, bool automation) {
  static const bool software = drawn_in_software(std::getenv("LIBGL_ALWAYS_SOFTWARE"), "/dev/dri");
  if (software && !bench_compositing(std::getenv("ZEMRO_BENCH_COMPOSITING"), automation)) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace shell
