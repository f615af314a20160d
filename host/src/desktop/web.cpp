#include "desktop/web.h"

#include "app/commands.h"

namespace zemro {

void bind_web_commands(CommandTable&) {}

}  // namespace zemro
