#include "shell/file_replace.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "as_user.h"
#include "shell/facilities/fs.h"
#include "shell/file_read.h"
#include "shell/fs_scope.h"

extern char** environ;

namespace zemro {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::string out;
  read_whole_file(p, out);
  return out;
}

void spit(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Entries of a folder other than the named ones: temporary files left behind.
std::vector<std::string> strays(const fs::path& folder, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    if (std::find(known.begin(), known.end(), name) == known.end()) out.push_back(name);
  }
  return out;
}

class FileReplaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("zemro-replace-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

TEST_F(FileReplaceTest, ReplacesWholeAndKeepsWhatTheFileWas) {
  struct Case {
    const char* name;
    mode_t mode;  // 0: no file before
    bool through_link;
  };
  for (const auto& c : {Case{"new file", 0, false}, Case{"private file", 0600, false},
                        Case{"read-only for others", 0644, false}, Case{"executable", 0750, false},
                        Case{"through a link", 0640, true}}) {
    const fs::path file = dir / "page.md";
    fs::remove(file);
    fs::remove(dir / "link.md");
    if (c.mode) {
      spit(file, std::string(5000, 'o'));
      fs::permissions(file, fs::perms(c.mode));
    }
    if (c.through_link) fs::create_symlink("page.md", dir / "link.md");
    ASSERT_EQ(replace_file(c.through_link ? dir / "link.md" : file, std::string("new text")), 0) << c.name;
    EXPECT_EQ(slurp(file), "new text") << c.name;
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    if (c.mode) EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    if (c.through_link) EXPECT_TRUE(fs::is_symlink(dir / "link.md")) << c.name;
    EXPECT_EQ(strays(dir, {"page.md", "link.md"}), std::vector<std::string>{}) << c.name;
  }
  // An empty text is a whole file too.
  ASSERT_EQ(replace_file(dir / "page.md", std::string()), 0);
  EXPECT_EQ(fs::file_size(dir / "page.md"), 0u);
}

TEST_F(FileReplaceTest, FailureLeavesTheOldFileAndNoTemporary) {
  spit(dir / "page.md", "old");
  fs::create_directories(dir / "folder");
  fs::create_symlink("a-loop", dir / "a-loop");
  struct Case {
    const char* name;
    fs::path path;
    int error;
  } cases[] = {
      {"missing folder", dir / "missing" / "x.md", ENOENT},
      {"a folder", dir / "folder", EISDIR},
      {"a loop of links", dir / "a-loop", ELOOP},
  };
  for (const auto& c : cases) EXPECT_EQ(replace_file(c.path, std::string("new")), c.error) << c.name;
  // A folder that refuses new entries refuses the temporary file; the old file stays.
  if (::geteuid() != 0) {
    fs::permissions(dir, fs::perms(0500));
    EXPECT_EQ(replace_file(dir / "page.md", std::string("new")), EACCES);
    fs::permissions(dir, fs::perms(0700));
  }
  EXPECT_EQ(slurp(dir / "page.md"), "old");
  EXPECT_EQ(strays(dir, {"page.md", "folder", "a-loop"}), std::vector<std::string>{});
}

// The sweep's side, run as an ordinary user (the sweep removes only that
// user's files): what killed writes of the program left goes, a user's files
// that merely look alike stay, whatever their age.
struct SweepCase {
  const char* path;
  bool old;
  bool gone;
};
const SweepCase kSweepCases[] = {
    {".page.md.zemro-0123456789ab.tmp", true, true},
    {"t_0001/.n_0001_abcd.md.zemro-a1b2c3d4e5f6.tmp", true, true},
    {"Notes/Deep/.plan.md.zemro-ffffffffffff.tmp", true, true},
    {".mine.0123456789ab.tmp", true, false},                     // the user's own, without the program's tag
    {"sub/.report.docx.cafebabe0123.tmp", true, false},          // another program's
    {".page.md.zemro-a1b2c3d4e5f6.tmp.md", true, false},         // not the form
    {".page.md.zemro-A1B2C3D4E5F6.tmp", true, false},            // upper case: not ours
    {".page.md.zemro-a1b2c3d4e5.tmp", true, false},              // ten digits
    {".page.md.zemroa1b2c3d4e5f6.tmp", true, false},             // the tag cut short
    {"page.md.zemro-a1b2c3d4e5f6.tmp", true, false},             // no leading dot
    {".zemro-a1b2c3d4e5f6.tmp", true, false},                    // no file's name before the tag
    {".restore-tmp-1.json", true, false},                        // another writer's
    {"t_0002/..n_0010_nolm.md.rmx1a2b3c.restore-tmp.zemro-a1b2c3d4e5f6.tmp", true, false},  // a restore run's
    {".fresh.md.zemro-a1b2c3d4e5f6.tmp", false, false},          // a write in progress
    {".git/.x.md.zemro-a1b2c3d4e5f6.tmp", true, false},          // hidden folders are not entered
};
// Left by the program, but another user's: only root's run makes one.
constexpr const char* kOthers = "t_0001/.other.md.zemro-0123456789ab.tmp";

TEST(FileReplaceSweepAsUser, DISABLED_SweepsOnlyTheProgramsStaleTemporaries) {
  const char* root = std::getenv("ZEMRO_AS_USER_ROOT");
  if (!root) GTEST_SKIP() << "run by SweepsOnlyStaleTemporariesOfTheProgramsWrites";
  const fs::path dir(root);
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& c : kSweepCases) {
    fs::create_directories((dir / c.path).parent_path());
    spit(dir / c.path, "half a page");
    if (c.old) fs::last_write_time(dir / c.path, hour_ago);
  }
  fs::create_symlink(dir / ".page.md.zemro-0123456789ab.tmp", dir / ".link.md.zemro-0123456789ab.tmp");
  const bool others = fs::exists(dir / kOthers);
  EXPECT_EQ(sweep_stale_temporaries(dir, std::chrono::seconds(60)), 3u);
  for (const auto& c : kSweepCases) EXPECT_EQ(fs::exists(dir / c.path), !c.gone) << c.path;
  EXPECT_TRUE(fs::is_symlink(dir / ".link.md.zemro-0123456789ab.tmp"));
  if (others) {
    EXPECT_TRUE(fs::exists(dir / kOthers));
  }
}

TEST_F(FileReplaceTest, SweepsOnlyStaleTemporariesOfTheProgramsWrites) {
  const auto hour_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
  fs::create_directories(dir / "t_0001");
  if (::geteuid() == 0) {
    spit(dir / kOthers, "half a page");
    fs::last_write_time(dir / kOthers, hour_ago);
  }
  testing_user::give_to_user(dir);
  if (::geteuid() == 0) {
    ASSERT_EQ(::lchown((dir / kOthers).c_str(), 0, 0), 0);
  }
  auto run = testing_user::run_test_as_user("FileReplaceSweepAsUser.DISABLED_SweepsOnlyTheProgramsStaleTemporaries",
                                            "ZEMRO_AS_USER_ROOT", dir.string());
  ASSERT_EQ(run.status, 0) << run.output;
}

// The two versions a writer alternates between: a page file with front matter,
// the second one large enough that writing it takes many system calls.
const std::string kOld = "---\nid: p1\ntitle: Old\n---\n# Old\n\nThe old body.\n";
std::string new_version() {
  std::string body = "---\nid: p1\ntitle: New\n---\n# New\n\n";
  for (int i = 0; i < 20000; ++i) body += "Line " + std::to_string(i) + " of the new body.\n";
  return body;
}

// The writer the crash test kills: this test binary again, running only this
// test with the page's path in the environment. It saves the page through the
// file-system facility, as the front end does, over and over.
TEST(FileReplaceCrash, DISABLED_WriterLoop) {
  const char* target = std::getenv("ZEMRO_WRITER_PAGE");
  if (!target) GTEST_SKIP();
  const fs::path page(target);
  shell::FsScope scope;
  scope.allow(page.parent_path());
  auto allowed = [&scope](const fs::path& p, bool follow) { return scope.allows(p, follow); };
  const std::string versions[] = {new_version(), kOld};
  for (int i = 0; i < 100000; ++i) {
    auto r = fs_command("write_text_file", {{"path", page.string()}, {"data", versions[i % 2]}}, nullptr, {}, allowed);
    if (r.is_error()) std::abort();
    if (i == 0) spit(page.parent_path() / "started", "");
  }
}

pid_t spawn(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t quiet;
  posix_spawn_file_actions_init(&quiet);
  posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawnp(&pid, argv[0], &quiet, nullptr, argv.data(), environ), 0) << args[0];
  posix_spawn_file_actions_destroy(&quiet);
  return pid;
}

std::vector<std::string> writer_args() {
  return {fs::read_symlink("/proc/self/exe").string(), "--gtest_also_run_disabled_tests",
          "--gtest_filter=FileReplaceCrash.DISABLED_WriterLoop"};
}

TEST_F(FileReplaceTest, AKillAtAnyMomentLeavesTheOldOrTheNewPageWhole) {
  const fs::path volume = dir / "t_0001";
  fs::create_directories(volume);
  const fs::path page = volume / "p1.md";
  const std::string newer = new_version();
  ::setenv("ZEMRO_WRITER_PAGE", page.c_str(), 1);
  std::mt19937 random(std::random_device{}());
  auto check = [&](const std::string& when) {
    std::string text = slurp(page);
    EXPECT_FALSE(text.empty()) << when;
    EXPECT_TRUE(text == kOld || text == newer) << when << ": " << text.size() << " bytes";
  };

  // Kills at random moments of a running writer.
  for (int round = 0; round < 24; ++round) {
    spit(page, kOld);
    fs::remove(volume / "started");
    pid_t pid = spawn(writer_args());
    ASSERT_GT(pid, 0);
    while (!fs::exists(volume / "started")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer ended by itself";
    check("random kill " + std::to_string(round));
  }

  // Kills exactly as a step of a save begins: writing the bytes, syncing them,
  // the rename itself, and syncing the folder after it (every second fsync).
  if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_FAIL() << "strace is needed for the step kills";
  const char* steps[] = {"write", "fsync", "rename,renameat,renameat2"};
  for (const char* step : steps) {
    for (int round = 0; round < 3; ++round) {
      spit(page, kOld);
      int when = std::uniform_int_distribution<int>(1, 12)(random);
      std::vector<std::string> args = {"strace", "-f", "-qq", "-o", "/dev/null", std::string("-e") + "trace=" + step,
                                       std::string("-e") + "inject=" + step + ":signal=KILL:when=" +
                                           std::to_string(when)};
      for (auto& a : writer_args()) args.push_back(a);
      pid_t pid = spawn(args);
      ASSERT_GT(pid, 0);
      int status = 0;
      ::waitpid(pid, &status, 0);
      std::string name = std::string(step) + " #" + std::to_string(when);
      ASSERT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << name << ": the writer was not killed";
      check("kill at " + name);
    }
  }
  ::unsetenv("ZEMRO_WRITER_PAGE");

  // What the killed writes left carries the writer's own form: once stale, the start-up sweep takes it all.
  std::vector<std::string> left = strays(volume, {"p1.md", "started"});
  ASSERT_FALSE(left.empty()) << "the kills left no temporary";
  for (const auto& name : left) {
    fs::last_write_time(volume / name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }
  EXPECT_EQ(sweep_stale_temporaries(dir, std::chrono::seconds(60)), left.size());
  EXPECT_EQ(strays(volume, {"p1.md", "started"}), std::vector<std::string>{});
}

}  // namespace
}  // namespace zemro
