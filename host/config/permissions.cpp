#include "app_config.h"

namespace zemro {

// The built-in commands the pages may call. Empty until the facilities exist:
// every built-in call is refused.
shell::PermissionTable permission_table() { return shell::PermissionTable{}; }

}  // namespace zemro
