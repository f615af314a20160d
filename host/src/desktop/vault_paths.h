#pragma once
// Path helpers shared by the vault's own files.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/vault.h"

namespace zemro {

// The components of a path, without empty and "." ones, so that "/a//b/" and
// "/a/./b" compare equal to "/a/b".
std::vector<std::string> path_components(const std::filesystem::path& path);
// Component by component; a path is inside itself.
bool path_inside(const std::filesystem::path& child, const std::filesystem::path& parent);
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// The folder above a path, ignoring trailing separators; nothing for "/" and for a
// single relative name.
std::optional<std::filesystem::path> path_parent(const std::filesystem::path& path);
// A VaultStatus for the given roots, with the open workspace of `current`.
Json vault_status_with(const VaultRoots& roots, const VaultConfig& current);

}  // namespace zemro
