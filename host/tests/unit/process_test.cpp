#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "as_user.h"
#include "tree_pids.h"

namespace zemro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using platform::ChildProcess;

// A folder for a script's files.
struct Folder {
  fs::path path;
  Folder() {
    std::string tmpl = (fs::temp_directory_path() / "zemro-process-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path = tmpl;
  }
  ~Folder() { fs::remove_all(path); }
};

std::shared_ptr<ChildProcess> start_script(const std::string& script, const fs::path& folder) {
  platform::LaunchSpec spec;
  spec.program = "/bin/sh";
  spec.args = {"-c", script};
  spec.cwd = folder;
  spec.in = spec.out = spec.err = platform::Stdio::Null;
  auto started = platform::spawn_process(spec);
  if (auto* error = std::get_if<std::string>(&started)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::get<std::shared_ptr<ChildProcess>>(started);
}

// The first word of a file the script writes, once it is there.
std::string word_in(const fs::path& file) {
  for (int i = 0; i < 1000; ++i) {
    std::ifstream in(file);
    std::string word;
    if (in >> word) return word;
    std::this_thread::sleep_for(10ms);
  }
  return "";
}

bool appears(const fs::path& file) {
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(file);
}

bool in_own(const char* kind, pid_t pid) {
  return testing_tree::link_of("/proc/" + std::to_string(pid) + "/ns/" + kind) !=
         testing_tree::link_of(std::string("/proc/self/ns/") + kind);
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// A tree whose watcher is killed: by the test from outside, or by the tree
// itself (`kill -9 $PPID` from the child, whose parent is the watcher).
struct TieCase {
  const char* name;
  bool namespaces;  // allowed: the watcher leads a process namespace of its own
  bool from_inside;
};

const std::vector<TieCase> kTieCases = {
    {"own namespace, watcher killed from outside", true, false},
    {"own namespace, watcher killed by its child", true, true},
    {"marked tree, watcher killed from outside", false, false},
    {"marked tree, watcher killed by its child", false, true},
};

// Whatever kills the watcher, the grandchild and a process that left for a
// session of its own end; inside its namespace the watcher cannot be killed from
// below at all. A program the user opened meanwhile, which daemonized as openers'
// programs do, and another tree that runs beside it are no part of the tree and go
// on. `user_namespace`: an ordinary user's namespaces come inside a user namespace
// of their own.
void check_ties(bool user_namespace) {
  for (const auto& c : kTieCases) {
    SCOPED_TRACE(c.name);
    platform::allow_process_namespaces(c.namespaces);
    Folder dir;
    const std::string opened = "cd '" + dir.path.string() + "' && (setsid sleep 303 </dev/null >/dev/null 2>&1 & echo $! > opened)";
    ASSERT_EQ(std::system(opened.c_str()), 0);
    const pid_t opened_pid = std::stoi("0" + word_in(dir.path / "opened"));
    const auto daemon = testing_tree::Seen{opened_pid, testing_tree::start_of(opened_pid)};
    ASSERT_TRUE(testing_tree::is_alive(daemon));
    Folder beside_dir;
    auto beside = start_script("setsid sleep 304 & echo $! > escaped; sleep 300", beside_dir.path);
    ASSERT_TRUE(beside);
    auto beside_escaped =
        testing_tree::seen_from_here(beside->pid(), std::stoi("0" + word_in(beside_dir.path / "escaped")));
    ASSERT_TRUE(beside_escaped);
    const std::string kill = c.from_inside ? "while [ ! -e go ]; do sleep 0.05; done; kill -9 $PPID; touch done; " : "";
    auto child = start_script("sleep 301 & echo $! > grandchild; setsid sleep 302 & echo $! > escaped; " + kill +
                                  "sleep 300",
                              dir.path);
    ASSERT_TRUE(child);
    const pid_t watcher = child->pid();
    EXPECT_EQ(name_of(watcher), "agent-watch");
    EXPECT_EQ(in_own("pid", watcher), c.namespaces);
    EXPECT_EQ(in_own("user", watcher), c.namespaces && user_namespace);
    auto grandchild = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "grandchild")));
    auto escaped = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "escaped")));
    ASSERT_TRUE(grandchild);
    ASSERT_TRUE(escaped);
    auto watcher_seen = testing_tree::Seen{watcher, testing_tree::start_of(watcher)};
    if (c.from_inside) {
      std::ofstream(dir.path / "go").close();
    } else {
      ::kill(watcher, SIGKILL);
    }
    if (c.from_inside && c.namespaces) {
      // The kill was dropped: the child went on, and the watcher runs.
      EXPECT_TRUE(appears(dir.path / "done"));
      EXPECT_TRUE(testing_tree::is_alive(watcher_seen));
      child->kill_tree();
    }
    EXPECT_TRUE(testing_tree::ends_within(*grandchild, 5s));
    EXPECT_TRUE(testing_tree::ends_within(*escaped, 5s));
    auto reaped = std::async(std::launch::async, [&] { return child->wait(); });
    EXPECT_EQ(reaped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(testing_tree::ends_within(daemon, 500ms));
    EXPECT_TRUE(testing_tree::is_alive(*beside_escaped));
    ::kill(daemon.pid, SIGKILL);
    beside->kill_tree();
    EXPECT_EQ(beside->wait(), 1);
  }
  platform::allow_process_namespaces(true);
}

TEST(ProcessTree, TheTreeEndsWhateverKillsItsWatcher) { check_ties(false); }

// The ordinary user's side of the test below.
TEST(ProcessTreeAsUser, DISABLED_TheTreeEndsWhateverKillsItsWatcher) {
  if (!std::getenv("ZEMRO_AS_USER_TREE")) GTEST_SKIP() << "run by TheTreeEndsWhateverKillsItsWatcherForAnOrdinaryUser";
  ASSERT_NE(::geteuid(), 0u);
  check_ties(true);
}

TEST(ProcessTree, TheTreeEndsWhateverKillsItsWatcherForAnOrdinaryUser) {
  auto run = testing_user::run_test_as_user("ProcessTreeAsUser.DISABLED_TheTreeEndsWhateverKillsItsWatcher",
                                            "ZEMRO_AS_USER_TREE", "1");
  EXPECT_EQ(run.status, 0) << run.output;
}

TEST(ChildProcessTest, AStopIsNotHeldUpWhileAnotherWaitsForTheTreesEnd) {
  Folder dir;
  auto child = start_script("sleep 300", dir.path);
  ASSERT_TRUE(child);
  // A stopped watcher ends nothing, as when a process below it is stuck in the kernel.
  ASSERT_EQ(::kill(child->pid(), SIGSTOP), 0);
  auto waiting = std::async(std::launch::async, [&] {
    child->kill_tree();
    child->wait_ended();
  });
  EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
  auto second_stop = std::async(std::launch::async, [&] { child->kill_tree(); });
  EXPECT_EQ(second_stop.wait_for(5s), std::future_status::ready);
  ::kill(child->pid(), SIGCONT);
  EXPECT_EQ(waiting.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(child->wait(), 1);
}

}  // namespace
}  // namespace zemro
