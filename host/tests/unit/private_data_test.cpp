// The program's data folder kept to its user: a fresh one and one left 0755/0644
// by an earlier install end 0700/0600, links untouched; the database and
// desktop.json are made 0600 by their writers.
#include "shell/private_data.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "desktop/vault.h"
#include "shell/facilities/sql.h"
#include "vault_fixture.h"

namespace zemro {
namespace {

using testing_vault::TempFolderTest;
namespace fs = std::filesystem;

// Reads the mode with lstat, so a link reports its own bits, not its target's; the mask drops the
// file type and keeps the permission, setuid, setgid and sticky bits.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class PrivateDataTest : public TempFolderTest {};

TEST_F(PrivateDataTest, FreshAndEarlierFoldersEndTheUsersAlone) {
  const fs::path fresh = root / "fresh" / "com.zemro.app";
  keep_private(fresh);
  EXPECT_EQ(mode_of(fresh), 0700u);

  const fs::path data = root / "old" / "com.zemro.app";
  struct Entry {
    const char* path;
    mode_t before, after;
  };
  // Group and other bits go while the owner's stay: 0444 becomes 0400, not 0600.
  const Entry entries[] = {
      {"desktop.json", 0644, 0600},
      {"zemro.db", 0644, 0600},
      {"zemro.db-wal", 0664, 0600},
      {"webview/localstorage/zemro_localhost_0.localstorage", 0644, 0600},
      {"tray-hint.done", 0444, 0400},
      {"already.json", 0600, 0600},
  };
  for (const auto& e : entries) {
    write(data / e.path, "x");
    ::chmod((data / e.path).c_str(), e.before);
  }
  // The empty name is the data folder itself. Set after the files are written, so the umask does
  // not decide the starting modes.
  for (const char* folder : {"", "webview", "webview/localstorage"}) ::chmod((data / folder).c_str(), 0755);
  write(root / "elsewhere.txt", "not ours to change");
  ::chmod((root / "elsewhere.txt").c_str(), 0644);
  // A chmod that followed this link would take the outside file from 0644 to 0600, which the check
  // after the run would catch.
  fs::create_symlink(root / "elsewhere.txt", data / "link");

  keep_private(data);
  for (const auto& e : entries) EXPECT_EQ(mode_of(data / e.path), e.after) << e.path;
  for (const char* folder : {"", "webview", "webview/localstorage"}) EXPECT_EQ(mode_of(data / folder), 0700u) << folder;
  EXPECT_EQ(mode_of(root / "elsewhere.txt"), 0644u);
  EXPECT_EQ(read(data / "desktop.json"), "x");
}

TEST_F(PrivateDataTest, TheDatabaseAndDesktopJsonAreMadePrivate) {
  const fs::path data = root / "com.zemro.app";
  keep_private(data);
  {
    // The block keeps the database open while the modes are read: SQLite normally removes the -wal
    // file when the last connection closes.
    SqlDatabases dbs(data);
    ASSERT_FALSE(dbs.load(kDatabaseUrl, "main").is_error());
    // Creating a table after the switch to WAL puts a write into the -wal file, so it exists for
    // the check below.
    ASSERT_FALSE(dbs.execute(kDatabaseUrl, "PRAGMA journal_mode=WAL; CREATE TABLE t (x)", Json::array()).is_error());
    EXPECT_EQ(mode_of(data / kDatabaseFile), 0600u);
    EXPECT_EQ(mode_of(data / (std::string(kDatabaseFile) + "-wal")), 0600u);
  }
  VaultConfig config;
  config.wiki_root = root / "Wiki";
  config.sources_root = root / "Sources";
  ASSERT_EQ(write_desktop_json(data / "desktop.json", config), std::nullopt);
  EXPECT_EQ(mode_of(data / "desktop.json"), 0600u);

  create_private_file(data / "marker");
  EXPECT_EQ(mode_of(data / "marker"), 0600u);
  // An existing file keeps its content: the call must not truncate "text".
  write(data / "kept", "text");
  create_private_file(data / "kept");
  EXPECT_EQ(read(data / "kept"), "text");
}

}  // namespace
}  // namespace zemro
