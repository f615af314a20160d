#include "desktop/oauth.h"

#include "lib/commands.h"

namespace zemro {

void bind_oauth_commands(CommandTable&) {}

}  // namespace zemro
