/*
 * Checks in a table when a value is taken as the print file: it must be an absolute path and the
 * session automated, otherwise the result is nullopt.
 */
#include <gtest/gtest.h>

#include "shell/print.h"

namespace {

struct Case {
  const char* name;
  // Null is the unset case, a separate row from the empty string.
  const char* value;
  bool automation;
  std::optional<std::string> file;
};

TEST(PrintFile, OnlyAnAbsolutePathInAnAutomationSession) {
  const Case cases[] = {
      {"absolute path, automation", "/tmp/out/print.pdf", true, "/tmp/out/print.pdf"},
      {"not driven by automation", "/tmp/out/print.pdf", false, std::nullopt},
      {"unset", nullptr, true, std::nullopt},
      {"empty", "", true, std::nullopt},
      {"relative path would land wherever the program runs", "print.pdf", true, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::print_file_from(c.value, c.automation), c.file) << c.name;
  }
}

}  // namespace
