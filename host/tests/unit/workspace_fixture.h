#pragma once
// A vault whose open workspace is a fresh temporary folder, and the shell tools
// the workspace tests compare against.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "app/commands.h"
#include "desktop/opened.h"
#include "desktop/vault.h"
#include "vault_fixture.h"

namespace zemro::testing_vault {

class WorkspaceTest : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    state.config.sources_root = root / "Sources";
    state.config.workspace = "ws";
    ws = root / "Sources" / "ws";
    fs::create_directories(ws);
  }

  static void link(const fs::path& target, const fs::path& at) { fs::create_symlink(target, at); }

  // Sets a path's modification time, as `touch -d` would, without following a link.
  static void set_mtime(const fs::path& path, int64_t seconds, long nanos = 0) {
    timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
  }

  // What a shell command prints; the test fails when it does not exit with 0.
  static std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    std::array<char, 4096> buf{};
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) out.append(buf.data(), n);
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return out;
  }

  static std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (char c : path.string()) {
      if (c == '\'') {
        out += "'\\''";
      } else {
        out += c;
      }
    }
    return out + "'";
  }

  // Runs a command of the table as a page's call would, on this thread: its value,
  // or its error.
  static Json run_command(const CommandTable& table, const shell::States& states, const std::string& name,
                          Json args) {
    shell::CommandReply out;
    {
      shell::CommandCall c;
      c.name = name;
      c.body = std::move(args);
      c.reply = std::make_shared<shell::ReplyChannel>([&](shell::CommandReply r) { out = std::move(r); });
      dispatch(table, states, nullptr, c, [](std::function<void()> task) { task(); });
    }
    return out.is_error() ? out.error : out.value;
  }

  VaultState state;
  Opened opened;
  fs::path ws;
};

}  // namespace zemro::testing_vault
