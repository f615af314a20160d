#include "desktop/vault.h"

namespace zemro {

std::optional<std::string> load_vault_state(shell::App& app) {
  app.states().manage(std::make_shared<VaultState>());
  return std::nullopt;
}

}  // namespace zemro
