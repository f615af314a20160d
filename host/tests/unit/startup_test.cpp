/*
 * Checks how a command line is sorted into bridge mode or desktop mode. The rows of one table pair
 * an argument list with the expected outcome, and the single test body asks bridge_mode first,
 * then compares either the bridge's two optional fields or the desktop launch argument.
 */
#include <gtest/gtest.h>

#include "app/startup.h"

namespace zemro {
namespace {

using Args = std::vector<std::string>;

struct ModeCase {
  // Starts with the program name. The rows show `--mcp` counting directly after it, not behind a
  // path.
  Args args;
  bool bridge;
  std::optional<std::string> endpoint;
  std::optional<std::string> panel;
  std::optional<std::string> launch;  // desktop mode only
};

void PrintTo(const ModeCase& c, std::ostream* os) {
  for (const auto& a : c.args) *os << '[' << a << ']';
}

class ModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(ModeTest, ChoosesModeAndArguments) {
  const auto& c = GetParam();
  auto bridge = bridge_mode(c.args);
  // Fatal on a mismatch, since the next branch dereferences `bridge`.
  ASSERT_EQ(bridge.has_value(), c.bridge);
  if (c.bridge) {
    // Optionals keep absent and empty apart: a bare `--panel` gives "", the misspelt `--pane`
    // gives nullopt.
    EXPECT_EQ(bridge->endpoint_file, c.endpoint);
    EXPECT_EQ(bridge->panel, c.panel);
  } else {
    EXPECT_EQ(launch_argument(c.args), c.launch);
  }
}

INSTANTIATE_TEST_SUITE_P(
    ArgumentTable, ModeTest,
    ::testing::Values(
        ModeCase{{"zemro"}, false, {}, {}, std::nullopt},
        ModeCase{{"zemro", "--mcp"}, true, std::nullopt, std::nullopt, {}},
        ModeCase{{"zemro", "--mcp", "/e.json"}, true, "/e.json", std::nullopt, {}},
        ModeCase{{"zemro", "--mcp", "/e.json", "--panel"}, true, "/e.json", "", {}},
        ModeCase{{"zemro", "--mcp", "/e.json", "--panel", "win-3", "extra"}, true, "/e.json", "win-3", {}},
        ModeCase{{"zemro", "--mcp", "/e.json", "--pane", "win-3"}, true, "/e.json", std::nullopt, {}},
        ModeCase{{"zemro", "--mcp", "/e.json", "--PANEL", "win-3"}, true, "/e.json", std::nullopt, {}},
        ModeCase{{"zemro", "/home/u/a.md", "--mcp"}, false, {}, {}, "/home/u/a.md"},
        ModeCase{{"zemro", "--automation", "/home/u/a.md"}, false, {}, {}, std::nullopt},
        ModeCase{{"zemro", "--MCP"}, false, {}, {}, std::nullopt},
        ModeCase{{"zemro", "-x.md"}, false, {}, {}, "-x.md"},
        ModeCase{{"zemro", "\xff\xfe.md"}, false, {}, {}, "\xff\xfe.md"}));

}  // namespace
}  // namespace zemro
