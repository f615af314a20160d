#include "desktop/spell.h"

#include "lib/commands.h"

namespace zemro {

void bind_spell_commands(CommandTable&) {}

}  // namespace zemro
