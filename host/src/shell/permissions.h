#pragma once
// The table of built-in facility commands the pages may call.
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

struct Grant {
  std::vector<std::string> windows;  // glob patterns over window labels
  bool local_only = true;            // only pages from the program's own origin
};

struct PermissionTable {
  // "plugin:<facility>|<command>" → grants; a key with no grant is refused.
  std::map<std::string, std::vector<Grant>, std::less<>> commands;
  // Global scopes: file-system paths (glob) and opener URLs (glob).
  std::vector<std::string> fs_allow;
  std::vector<std::string> opener_allow;

  bool allows(std::string_view key, std::string_view label, bool local_page) const;
};

// Glob match where '*' stands for any run of characters (also '/') and '?' for one.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace shell
