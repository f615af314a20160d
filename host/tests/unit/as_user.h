#pragma once
// Runs one test of this binary again as an ordinary user, since the suite runs
// as root and root writes and reads every file whatever its mode. The test to run
// is a DISABLED_ one that skips itself when its environment variable is unset; a
// caller that is no root already runs it as itself.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace zemro::testing_user {

// The unprivileged user the test runs as ("nobody" on Debian).
inline constexpr uid_t kUser = 65534;
inline constexpr gid_t kGroup = 65534;

// Hands a folder and everything below it to that user.
inline void give_to_user(const std::filesystem::path& folder) {
  if (::geteuid() != 0) return;
  [[maybe_unused]] int owned = ::lchown(folder.c_str(), kUser, kGroup);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    owned = ::lchown(entry.path().c_str(), kUser, kGroup);
  }
}

struct Outcome {
  int status = -1;  // the exit status, or -1 when the run did not end normally
  std::string output;
};

// A copy of this test binary in a new folder of the temporary directory that
// the user above may enter: the build folder may sit below one it may not (a
// checkout in a 0700 home). The folder goes when the copy does.
class StagedBinary {
 public:
  StagedBinary() {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "zemro-staged-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    folder_ = pattern;
    std::error_code error;
    fs::permissions(folder_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec, error);
    fs::copy_file("/proc/self/exe", folder_ / "zemro_unit_tests", error);
    if (!error) path_ = folder_ / "zemro_unit_tests";
  }
  ~StagedBinary() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  StagedBinary(const StagedBinary&) = delete;
  StagedBinary& operator=(const StagedBinary&) = delete;
  // Empty when the copy could not be made.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
};

// Runs the test `name` (Suite.DISABLED_Test) with `variable`=`value` in its
// environment, through setpriv as the user above when the caller is root.
// `group_procs`, given by root: the `cgroup.procs` of the cgroup the run starts
// in, as a desktop session starts its programs in one it delegated to the user.
inline Outcome run_test_as_user(const std::string& name, const std::string& variable, const std::string& value,
                                const std::string& group_procs = "") {
  std::vector<std::string> args;
  std::optional<StagedBinary> staged;
  std::string binary = std::filesystem::read_symlink("/proc/self/exe").string();
  if (::geteuid() == 0) {
    if (!group_procs.empty()) args = {"/bin/sh", "-c", "echo $$ > \"$0\" && exec \"$@\"", group_procs};
    args.insert(args.end(),
                {"setpriv", "--reuid=" + std::to_string(kUser), "--regid=" + std::to_string(kGroup), "--clear-groups", "--"});
    staged.emplace();
    if (staged->path().empty()) return {-1, "cannot copy " + binary + " where the user may enter"};
    binary = staged->path().string();
  }
  for (std::string a : {binary, std::string("--gtest_also_run_disabled_tests"), "--gtest_filter=" + name}) {
    args.push_back(a);
  }
  std::vector<std::string> env_text = {variable + "=" + value};
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);

  int pipe_fds[2];
  Outcome outcome;
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return outcome;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
  pid_t pid = 0;
  int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  std::array<char, 4096> buffer{};
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer.data(), buffer.size())) > 0) outcome.output.append(buffer.data(), size_t(n));
  ::close(pipe_fds[0]);
  if (spawned != 0) {
    outcome.output += "cannot start " + args[0];
    return outcome;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
  // A filter that matched nothing also exits 0: the run must have passed the test.
  if (outcome.status == 0 && outcome.output.find("[  PASSED  ] 1 test") == std::string::npos) outcome.status = -1;
  return outcome;
}

}  // namespace zemro::testing_user
