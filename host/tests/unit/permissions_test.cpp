/*
 * Pins the permission lookup at two levels: the wildcard match on single strings, then a table
 * whose grants pair window patterns with an origin flag.
 */
#include <gtest/gtest.h>

#include "shell/permissions.h"

namespace shell {
namespace {

TEST(Glob, MatchesWindowLabelsAndUrls) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  // A star may match nothing ("win-"), and the pattern has to cover the whole text: "*a*b" fails
  // on "xxaxxbc" because the c is left over.
  for (const auto& c : std::vector<Case>{
           {"main", "main", true},
           {"main", "main2", false},
           {"win-*", "win-12", true},
           {"win-*", "win-", true},
           {"win-*", "web-1", false},
           {"https://*", "https://a.test/x?y", true},
           {"http://*", "https://a.test", false},
           {"mailto:*", "mailto:a@b.c", true},
           {"*a*b", "xxaxxb", true},
           {"*a*b", "xxaxxbc", false},
       }) {
    EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

TEST(PermissionTable, GrantsByWindowAndOrigin) {
  PermissionTable table;
  // "win-3" passes through the second pattern, while "web-tab1" meets neither; a command with no
  // entry is refused.
  table.commands["plugin:window|minimize"] = {Grant{{"main", "win-*"}, true}};
  EXPECT_TRUE(table.allows("plugin:window|minimize", "main", true));
  EXPECT_TRUE(table.allows("plugin:window|minimize", "win-3", true));
  EXPECT_FALSE(table.allows("plugin:window|minimize", "web-tab1", true));
  EXPECT_FALSE(table.allows("plugin:window|minimize", "main", false));
  EXPECT_FALSE(table.allows("plugin:window|hide", "main", true));
}

}  // namespace
}  // namespace shell
