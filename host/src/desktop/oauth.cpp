#include "desktop/oauth.h"

#include "app/commands.h"

namespace zemro {

void bind_oauth_commands(CommandTable&) {}

}  // namespace zemro
