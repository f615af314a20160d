/*
 * Reads files whole into a string or a byte vector and checks the result, the error number and
 * whether the file could be opened at all.
 */
#include "shell/file_read.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "vault_fixture.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using testing_vault::TempFolderTest;

class FileReadTest : public TempFolderTest {};

TEST_F(FileReadTest, ReadsWholeOrSaysWhichStepFailed) {
  // The odd 7 bytes keep the length off a round block size, and the pattern runs through all byte
  // values, zero included.
  std::string big(200 * 1024 + 7, '\0');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  write(root / "big.bin", big);
  write(root / "empty", "");
  fs::create_directories(root / "folder");
  fs::create_symlink(root / "big.bin", root / "link");
  struct Case {
    const char* name;
    fs::path path;
    std::string bytes;
    int error;
    // Tells a failed open from a failed read: a folder opens and then fails with EISDIR.
    bool opened;
  };
  const Case cases[] = {
      {"past the read buffer", root / "big.bin", big, 0, true},
      {"empty file", root / "empty", "", 0, true},
      {"link followed", root / "link", big, 0, true},
      {"missing", root / "nope", "", ENOENT, false},
      {"folder", root / "folder", "", EISDIR, true},
      {"file as folder", root / "empty" / "x", "", ENOTDIR, false},
  };
  for (const auto& c : cases) {
    // Old content must be gone afterwards, even when the read fails.
    std::string text = "stale";
    FileRead read = read_whole_file(c.path, text);
    EXPECT_EQ(read.error, c.error) << c.name;
    EXPECT_EQ(read.opened, c.opened) << c.name;
    EXPECT_EQ(bool(read), c.error == 0) << c.name;
    EXPECT_EQ(text, c.bytes) << c.name;
    std::vector<uint8_t> bytes{1, 2};
    EXPECT_EQ(read_whole_file(c.path, bytes).error, c.error) << c.name;
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), c.bytes) << c.name;
  }
}

// Files under /proc report size 0, so the reader must go on to the end instead of relying on the
// size.
TEST(FileRead, ReadsFilesThatReportNoSize) {
  std::string cmdline;
  ASSERT_TRUE(read_whole_file("/proc/self/cmdline", cmdline));
  EXPECT_FALSE(cmdline.empty());
  EXPECT_EQ(cmdline.back(), '\0');
}

}  // namespace
}  // namespace zemro
