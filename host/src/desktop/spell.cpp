#include "desktop/spell.h"

#include "app/commands.h"

namespace zemro {

void bind_spell_commands(CommandTable&) {}

}  // namespace zemro
