/*
 * Decides whether a window's page may call a command. The command's key selects its grants, and
 * one grant that fits both the page's origin and the window's label is enough; an unknown key is
 * refused.
 */
#include "shell/permissions.h"

namespace shell {

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with single-star backtracking: linear in practice, no recursion.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Lets the last star take one more character and tries again behind it. For "a*c" and "abcc"
      // the star first takes nothing, then "b", then "bc", after which the final "c" ends both.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool PermissionTable::allows(std::string_view key, std::string_view label, bool local_page) const {
  auto it = commands.find(key);
  if (it == commands.end()) return false;
  for (const auto& grant : it->second) {
    // A grant for local pages is passed over, not a refusal: a later grant may still allow the
    // call.
    if (grant.local_only && !local_page) continue;
    for (const auto& pattern : grant.windows) {
      if (glob_match(pattern, label)) return true;
    }
  }
  return false;
}

}  // namespace shell
