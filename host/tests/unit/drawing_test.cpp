/*
 * Checks two decisions about drawing: whether to draw in software, from a variable's value and a
 * device folder, and whether bench compositing is on. Both functions take their inputs as
 * arguments, so the tests need neither a real graphics device nor changes to the environment.
 */
#include "shell/drawing.h"

#include <gtest/gtest.h>

#include "vault_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::TempFolderTest;

class DrawingTest : public TempFolderTest {};

TEST_F(DrawingTest, SoftwareWithoutRenderNodeOrWhenForced) {
  // Empty plain files take the place of device nodes, and the extra subfolder is an entry that
  // must not disturb the search. Only "gpu" has a renderD128; a card0 alone does not count.
  fs::create_directories(root / "gpu" / "by-path");
  write(root / "gpu" / "card0", "");
  write(root / "gpu" / "renderD128", "");
  fs::create_directories(root / "display-only");
  write(root / "display-only" / "card0", "");
  fs::create_directories(root / "empty");
  write(root / "not-a-folder", "");
  struct Case {
    const char* name;
    const char* always_software;
    fs::path dri;
    bool software;
  };
  const Case cases[] = {
      {"render node", nullptr, root / "gpu", false},
      {"render node, variable empty", "", root / "gpu", false},
      {"render node, variable 0", "0", root / "gpu", false},
      {"render node, software asked for", "1", root / "gpu", true},
      {"display card only", nullptr, root / "display-only", true},
      {"empty folder", nullptr, root / "empty", true},
      {"no folder", nullptr, root / "missing", true},
      {"a file in its place", nullptr, root / "not-a-folder", true},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::drawn_in_software(c.always_software, c.dri), c.software) << c.name;
}

TEST(DrawingPolicy, BenchCompositingOnlyUnderAutomation) {
  struct Case {
    const char* value;
    bool automation;
    bool on;
  };
  // Only the exact value "1" together with automation turns it on; "yes" does not count.
  const Case cases[] = {
      {"1", true, true},     {"1", false, false}, {nullptr, true, false},
      {"", true, false},     {"0", true, false},  {"yes", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::bench_compositing(c.value, c.automation), c.on) << (c.value ? c.value : "(unset)") << ", automation " << c.automation;
  }
}

}  // namespace
}  // namespace zemro
