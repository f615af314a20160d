#pragma once
// The vault: its roots, the open and recent workspaces, an unfinished move.
#include <mutex>
#include <optional>
#include <string>

#include "shell/app.h"

namespace zemro {

struct VaultState {
  std::mutex mutex;
};

// Reads the vault configuration and registers VaultState.
std::optional<std::string> load_vault_state(shell::App& app);

}  // namespace zemro
