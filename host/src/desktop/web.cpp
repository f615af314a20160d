#include "desktop/web.h"

#include "lib/commands.h"

namespace zemro {

void bind_web_commands(CommandTable&) {}

}  // namespace zemro
