#include "desktop/vault.h"

#include "lib/commands.h"

namespace zemro {

std::optional<std::string> load_vault_state(shell::App& app) {
  app.states().manage(std::make_shared<VaultState>());
  return std::nullopt;
}

void bind_vault_commands(CommandTable&) {}

}  // namespace zemro
