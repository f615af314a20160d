#include "desktop/single_instance.h"

namespace zemro {

bool ensure_single_instance(const std::optional<std::string>&) { return true; }

void install_instance_receiver(shell::App&, shell::Window&) {}

void release_single_instance() {}

}  // namespace zemro
