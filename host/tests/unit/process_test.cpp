#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

#include "as_user.h"
#include "platform/orphans.h"
#include "platform/process_tree.h"
#include "platform/tree_groups.h"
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

using testing_tree::word_in;

bool in_own(const char* kind, pid_t pid) {
  return testing_tree::link_of("/proc/" + std::to_string(pid) + "/ns/" + kind) !=
         testing_tree::link_of(std::string("/proc/self/ns/") + kind);
}

// The state letter of a process ("S", "Z", ...).
std::string state_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close == std::string::npos ? "" : stat.substr(close + 2, 1);
}

std::string name_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

// The folder of a new group, made and removed again: whether this system and
// user give trees groups, and where.
fs::path group_folder() {
  std::string probe = platform::tree_groups::make();
  if (!probe.empty()) platform::tree_groups::end(probe);
  return probe.empty() ? fs::path() : fs::path(probe).parent_path();
}

// The cgroup a process is in, below the hierarchy's root.
std::string group_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cgroup");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("0::", 0) == 0) return line.substr(3);
  }
  return "";
}

// A tree whose watcher is killed: by the test from outside, or by the tree
// itself (`kill -9 $PPID` from the child, whose parent is the watcher). A process
// of the tree may first leave the tree's group for the program's, where the user
// may write to both, and one may run as another user, which only root may start.
// Before it kills its watcher, the child may start a process that ends its main
// thread and keeps another, which starts a child of its own: its state then reads
// as a zombie's while it and its child run on. Where that process lowered its
// mark first, only the tree's group ties it (a case for trees that get one).
struct TieCase {
  const char* name;
  bool groups;  // allowed: the tree gets a cgroup of its own where the system gives one
  bool from_inside;
  bool moves = false;       // the child (or the other user's process) moves itself to the program's group first
  bool other_user = false;  // the child starts a process of another user in a session of its own
  bool main_thread_ends = false;  // the child starts a process whose main thread ends, after moving
  bool lowered = false;           // that process runs under a lowered mark
};

const std::vector<TieCase> kTieCases = {
    {"own group, watcher killed from outside", true, false},
    {"own group, watcher killed by its child", true, true},
    {"own group, watcher killed by its child from the program's group", true, true, true},
    {"own group, another user's process in the program's group, watcher killed from outside", true, false, true, true},
    {"marked tree, watcher killed from outside", false, false},
    {"marked tree, watcher killed by its child", false, true},
    {"marked tree, another user's process, watcher killed from outside", false, false, false, true},
    {"marked tree, a process whose main thread ended starts a child, watcher killed by its child", false, true, false,
     false, true},
    {"own group, a process whose main thread ended starts a child in the program's group, watcher killed by its child",
     true, true, true, false, true},
    {"own group, a process whose main thread ended under a lowered mark starts a child, watcher killed by its child",
     true, true, false, false, true, true},
};

// The live processes working in `folder` (those this user may look at) but
// `except`: what is left of a tree started there.
std::vector<std::string> left_in(const fs::path& folder, pid_t except) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos || std::stoi(name) == except) continue;
    if (testing_tree::link_of("/proc/" + name + "/cwd") != folder.string()) continue;
    const pid_t pid = std::stoi(name);
    if (!testing_tree::start_of(pid).empty()) left.push_back(name + " " + name_of(pid));
  }
  return left;
}

std::optional<testing_tree::Seen> started(const std::string& script, const fs::path& file);

// The command line that runs a helper test of this binary below, as a shell word list.
std::string helper_command(const char* name) {
  return "'" + testing_tree::link_of("/proc/self/exe") + "' --gtest_also_run_disabled_tests --gtest_filter=ProcessTreeHelper.DISABLED_" +
         name + " >/dev/null 2>&1";
}

// Runs what follows as the ordinary user of as_user.h, from root.
std::string as_ordinary_user() {
  return "setpriv --reuid=" + std::to_string(testing_user::kUser) + " --regid=" + std::to_string(testing_user::kGroup) +
         " --clear-groups ";
}

// A loop of the user's under a lowered file-lock limit, as a service with
// `LimitLOCKS=64` runs, started in `folder` by `prefix` (`as_ordinary_user()`
// from root for the user's): its workers end with their status in "statuses".
std::optional<testing_tree::Seen> start_loop(const fs::path& folder, const std::string& prefix = "") {
  return started("cd '" + folder.string() + "' && " + prefix +
                     "prlimit --locks=64:64 setsid sh -c 'echo $$ > loop; while :; do sleep 0.2; echo $? >> statuses; done'",
                 folder / "loop");
}

// The user's own work beside the program, below no watcher as the user's
// programs run, which no watcher's end may touch: a terminal's process under a
// lowered file-lock limit, the workers of a loop under a lowered limit (started
// before the program where `loop_folder` names one), and a second instance of
// the program under a lowered limit with an agent running.
struct Bystanders {
  Folder dir;
  fs::path loop_folder;
  std::optional<testing_tree::Seen> terminal, loop, instance, agent;

  explicit Bystanders(const fs::path& started_loop) : loop_folder(started_loop.empty() ? dir.path : started_loop) {
    const std::string d = "cd '" + dir.path.string() + "' && ";
    terminal = started(d + "prlimit --locks=1000:1000 setsid sh -c 'echo $$ > terminal; exec sleep 341'", dir.path / "terminal");
    if (started_loop.empty()) {
      loop = start_loop(dir.path);
    } else {
      const pid_t pid = std::stoi("0" + word_in(loop_folder / "loop"));
      loop = testing_tree::Seen{pid, testing_tree::start_of(pid)};
    }
    instance = started(d + "prlimit --locks=1000:1000 setsid sh -c 'echo $$ > instance; ZEMRO_HELPER_TREE=. exec " +
                           helper_command("RunsATree") + "'",
                       dir.path / "instance");
    const pid_t agent_pid = std::stoi("0" + word_in(dir.path / "agent"));
    agent = testing_tree::Seen{agent_pid, testing_tree::start_of(agent_pid)};
  }

  ~Bystanders() {
    for (const auto& left : left_in(dir.path, 0)) ::kill(std::stoi(left), SIGKILL);
  }

  void expect_alive() const {
    for (const auto* seen : {&terminal, &loop, &instance, &agent}) {
      EXPECT_TRUE(*seen && testing_tree::is_alive(**seen)) << (*seen ? (*seen)->pid : 0);
    }
    std::ifstream statuses(loop_folder / "statuses");
    for (std::string status; statuses >> status;) EXPECT_EQ(status, "0") << "a worker of the loop was killed";
  }
};

// Whether nothing is left in `folder` but `except` within `limit`.
bool empties_within(const fs::path& folder, pid_t except, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!left_in(folder, except).empty()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Whatever kills the watcher, the child, the grandchild, a process that left for
// a session of its own, and whatever left the tree's group or its user end. A
// program the user opened meanwhile, which daemonized as openers' programs do,
// another tree that runs beside it and is stopped, and the user's own work
// (`Bystanders`, with a loop started before the program where `loop_folder`
// names one) are no part of the tree and go on. The tree sees the machine as its
// user does: it shares the test's process, user and mount namespaces and reaches
// the test's process.
void check_ties(const fs::path& loop_folder = {}) {
  const fs::path program_group = group_folder();
  const bool groups_here = !program_group.empty();
  Bystanders bystanders(loop_folder);
  for (const auto& c : kTieCases) {
    if (c.other_user && ::geteuid() != 0) continue;  // only root starts a process as another user
    if (c.lowered && !groups_here) continue;         // the mark tie's stated limit
    SCOPED_TRACE(c.name);
    platform::allow_process_groups(c.groups);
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
    // Where a move is asked for: into the program's group where trees get groups, else nowhere.
    const std::string move_to = c.moves && groups_here ? (program_group / "cgroup.procs").string() : "/dev/null";
    const std::string move = "echo $$ > '" + move_to + "'; grep '^0::' /proc/$$/cgroup > moved; ";
    const std::string threaded = c.main_thread_ends ? "ZEMRO_HELPER_MAIN_THREAD=. " + std::string(c.lowered ? "prlimit --locks=5:5 " : "") +
                                                          helper_command("EndsItsMainThread") +
                                                          " & while [ ! -e kill ]; do sleep 0.05; done; "
                                                    : "";
    const std::string kill = c.from_inside
                                 ? "while [ ! -e go ]; do sleep 0.05; done; " + move + threaded + "kill -9 $PPID; touch done; "
                                 : "";
    const std::string other = c.other_user ? "sh -c 'echo $$ > \"$0\"; exec " + as_ordinary_user() + "setsid sleep 309' '" +
                                                 move_to + "' & echo $! > other; "
                                           : "";
    const std::string reach = "kill -0 " + std::to_string(::getpid()) + " && echo reached > reached; ";
    auto child = start_script(reach + "sleep 301 & echo $! > grandchild; setsid sleep 302 & echo $! > escaped; " + other +
                                  kill + "sleep 300",
                              dir.path);
    ASSERT_TRUE(child);
    const pid_t watcher = child->pid();
    EXPECT_EQ(name_of(watcher), "agent-watch");
    for (const char* kind : {"pid", "user", "mnt"}) EXPECT_FALSE(in_own(kind, watcher)) << kind;
    EXPECT_EQ(word_in(dir.path / "reached"), "reached");
    const std::string group = group_of(watcher);
    EXPECT_EQ(group.find("/zemro-tree-") != std::string::npos, c.groups && groups_here) << group;
    auto grandchild = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "grandchild")));
    auto escaped = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "escaped")));
    ASSERT_TRUE(grandchild);
    ASSERT_TRUE(escaped);
    EXPECT_EQ(group_of(escaped->pid), group);
    if (c.other_user) {
      auto other_pid = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "other")));
      ASSERT_TRUE(other_pid);
      // Once it runs as the other user, in the group asked for.
      for (int i = 0; i < 500 && name_of(other_pid->pid) != "sleep"; ++i) std::this_thread::sleep_for(10ms);
      struct stat st{};
      EXPECT_EQ(::stat(("/proc/" + std::to_string(other_pid->pid)).c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, testing_user::kUser);
      EXPECT_EQ(group_of(other_pid->pid) != group, c.moves && groups_here);
    }
    std::optional<testing_tree::Seen> threaded_pid, threaded_child;
    if (c.from_inside) {
      std::ofstream(dir.path / "go").close();
    } else {
      ::kill(watcher, SIGKILL);
    }
    if (c.main_thread_ends) {
      const pid_t child_pid = std::stoi("0" + word_in(dir.path / "threaded-child"));
      threaded_pid = testing_tree::seen_from_here(watcher, std::stoi("0" + word_in(dir.path / "threaded")));
      threaded_child = testing_tree::seen_from_here(watcher, child_pid);
      std::ofstream(dir.path / "kill").close();
      ASSERT_TRUE(threaded_pid && threaded_child);
    }
    EXPECT_TRUE(testing_tree::ends_within(*grandchild, 5s));
    EXPECT_TRUE(testing_tree::ends_within(*escaped, 5s));
    if (c.main_thread_ends) {
      EXPECT_TRUE(testing_tree::ends_within(*threaded_pid, 5s));
      EXPECT_TRUE(testing_tree::ends_within(*threaded_child, 5s));
    }
    EXPECT_TRUE(empties_within(dir.path, daemon.pid, 5s)) << testing::PrintToString(left_in(dir.path, daemon.pid));
    if (c.from_inside && c.moves && groups_here) {
      EXPECT_EQ(word_in(dir.path / "moved"), "0::" + group_of(::getpid()));  // it did leave the tree's group
    }
    auto reaped = std::async(std::launch::async, [&] { return child->wait(); });
    EXPECT_EQ(reaped.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(testing_tree::ends_within(daemon, 500ms));
    EXPECT_TRUE(testing_tree::is_alive(*beside_escaped));
    ::kill(daemon.pid, SIGKILL);
    beside->kill_tree();
    EXPECT_EQ(beside->wait(), 1);
    // The tree's group goes with it.
    std::error_code ec;
    if (group.find("/zemro-tree-") != std::string::npos) {
      EXPECT_FALSE(fs::exists(program_group / fs::path(group).filename(), ec));
    }
    bystanders.expect_alive();
    // Whatever a failure left goes, so that it outlives no case.
    for (const auto& left : left_in(dir.path, daemon.pid)) ::kill(std::stoi(left), SIGKILL);
  }
  platform::allow_process_groups(true);
}

TEST(ProcessTree, TheTreeEndsWhateverKillsItsWatcher) { check_ties(); }

// A command that strikes at the tie itself before its tree ends: it leaves the
// tree's group for the program's where it may ($G: that group's cgroup.procs,
// else /dev/null), lowers the mark, poses as a watcher or runs the program's own
// watch below itself, or stops its watcher. Then its watcher is killed, or the
// program stops the tree; either way nothing of it is left, but for the mark
// tie's stated limit: a process that lowered its own mark is left where it runs
// below no marked process and outside the tree's group.
struct StrikeCase {
  const char* name;
  const char* strike;  // run by the child's shell, which then waits for the file "ready"; "$W" is its watcher
  bool stop = false;   // the program stops the tree, where the child kills its watcher otherwise
  bool lowers = false;  // a process lowers its own mark, and writes its pid and start to "lowered"
};

// A process that moves to the program's group where there is one, in a session of
// its own, and says when it is ready to strike.
#define LEAVES "setsid sh -c 'echo $$ > \"$G\"; "
#define LOWERS(limit) "echo $$ $(cut -d\" \" -f22 /proc/$$/stat) > lowered; prlimit --pid $$ --locks=" limit "; "
#define READY "touch ready; "
const std::vector<StrikeCase> kStrikeCases = {
    {"lowers its mark", "setsid sh -c '" LOWERS("0:0") READY "exec sleep 320' &", false, true},
    {"lowers its mark a little and leaves the group", LEAVES LOWERS("100:$L") READY "exec sleep 320' &", false, true},
    {"lowers its mark below a process of the tree that runs on",
     LEAVES "sh -c \"prlimit --pid \\$\\$ --locks=0:0; exec sleep 325\" & " READY "wait' &"},
    {"poses as a watcher", "cp /bin/sleep agent-watch; " LEAVES READY "exec ./agent-watch 321' &"},
    {"poses as a watcher above a process", "cp /bin/sh agent-watch; " LEAVES READY "exec ./agent-watch -c \"sleep 322 & wait\"' &"},
    // As the program's own watch run by a process of the tree would: its child carries one below the mark.
    {"poses as a watcher above a process with a lower mark", "cp /bin/sh agent-watch; " LEAVES READY "exec ./agent-watch -c \"prlimit --locks=100:$L sleep 324 & wait\"' &"},
    {"stops its watcher", "kill -STOP $W; " READY, true},
    {"stops its watcher again and again", LEAVES READY "while :; do kill -STOP $W; sleep 0.01; done' &", true},
};
#undef LEAVES
#undef LOWERS
#undef READY

void check_strikes() {
  const fs::path program_group = group_folder();
  for (bool groups : {true, false}) {
    for (const auto& c : kStrikeCases) {
      SCOPED_TRACE(std::string(c.name) + (groups ? ", own group" : ", marked tree"));
      platform::allow_process_groups(groups);
      Folder dir;
      const std::string to = groups && !program_group.empty() ? (program_group / "cgroup.procs").string() : "/dev/null";
      auto child = start_script("W=$PPID; G='" + to + "'; L=" + std::to_string(platform::tree_mark() - 1) + "; export W G L; sleep 301 & echo $! > grandchild; " +
                                    "while [ ! -e go ]; do sleep 0.05; done; " + c.strike +
                                    " while [ ! -e ready ]; do sleep 0.05; done; echo struck > struck; " +
                                    (c.stop ? "" : "kill -9 $W; ") + "sleep 300",
                                dir.path);
      ASSERT_TRUE(child);
      const std::string group = group_of(child->pid());
      auto grandchild = testing_tree::seen_from_here(child->pid(), std::stoi("0" + word_in(dir.path / "grandchild")));
      ASSERT_TRUE(grandchild);
      std::ofstream(dir.path / "go").close();
      if (c.stop) {
        word_in(dir.path / "struck");
        std::this_thread::sleep_for(300ms);
        child->kill_tree();
      }
      auto reaped = std::async(std::launch::async, [&] { return child->wait(); });
      EXPECT_EQ(reaped.wait_for(15s), std::future_status::ready);
      EXPECT_TRUE(testing_tree::ends_within(*grandchild, 5s));
      testing_tree::Seen lowered;
      if (c.lowers) {
        word_in(dir.path / "lowered");
        std::ifstream(dir.path / "lowered") >> lowered.pid >> lowered.start;
      }
      EXPECT_TRUE(empties_within(dir.path, lowered.pid, 5s)) << testing::PrintToString(left_in(dir.path, lowered.pid));
      if (c.lowers && testing_tree::is_alive(lowered)) {
        EXPECT_TRUE(group.find("/zemro-tree-") == std::string::npos || group_of(lowered.pid) != group)
            << "left in the tree's group";
      }
      // Whatever a failure left goes, so that it outlives no case.
      for (int i = 0; i < 100 && !left_in(dir.path, 0).empty(); ++i) {
        for (const auto& left : left_in(dir.path, 0)) {
          ::kill(std::stoi(left), SIGCONT);
          ::kill(std::stoi(left), SIGKILL);
        }
        std::this_thread::sleep_for(10ms);
      }
      if (reaped.wait_for(5s) != std::future_status::ready) {
        ::kill(child->pid(), SIGKILL);
        ::kill(child->pid(), SIGCONT);
        reaped.wait();
      }
    }
  }
  platform::allow_process_groups(true);
}

TEST(ProcessTree, TheTreeEndsWhateverItsCommandDoesToTheTie) { check_strikes(); }

// A command that forks and ends again and again, each of its processes living a
// moment, ends with its tree beside the machine's other processes: a sweep that
// read those first met each of the command's processes only once it had ended,
// and its successor not at all, so a round found nothing and the sweep stopped.
// Each of its processes adds a byte to a file: while it grows, the command runs
// (a look at the process table, as the sweep's, may see none of them alive).
TEST(ProcessTree, AForkChainEndsWithItsTreeBesideManyProcesses) {
  Folder busy, dir;
  ASSERT_EQ(std::system(("cd '" + busy.path.string() + "' && for i in $(seq 300); do sleep 600 & done").c_str()), 0);
  platform::allow_process_groups(false);  // a group ends it at once: the mark alone
  std::ofstream(dir.path / "chain.sh") << "[ -e halt ] && exit 0; printf . >> forks\n"
                                          "if [ $1 -gt 0 ]; then sh chain.sh $(($1-1)) & exit 0; fi; exec sleep 600\n";
  auto child = start_script("sh chain.sh 1000000 & exec sleep 300", dir.path);
  ASSERT_TRUE(child);
  auto forks = [&] {
    std::error_code ec;
    auto size = fs::file_size(dir.path / "forks", ec);
    return ec ? 0 : size;
  };
  for (int i = 0; i < 1000 && forks() < 3; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_GE(forks(), 3u);
  ::kill(child->pid(), SIGKILL);
  // Ended: no fork in half a second, within the sweep's 5 s.
  bool ended = false;
  for (auto deadline = std::chrono::steady_clock::now() + 6s; !ended && std::chrono::steady_clock::now() < deadline;) {
    const auto before = forks();
    std::this_thread::sleep_for(500ms);
    ended = forks() == before;
  }
  EXPECT_TRUE(ended) << forks() << " forks";
  std::ofstream(dir.path / "halt").close();
  EXPECT_TRUE(empties_within(dir.path, 0, 10s));
  child->wait();
  for (const auto& left : left_in(busy.path, 0)) ::kill(std::stoi(left), SIGKILL);
  platform::allow_process_groups(true);
}

// As an ordinary user: a process of the user's that lowered its own file-lock
// limit before the program started ("<pid> <start>" in the variable) is no tree's,
// and stays.
TEST(ProcessTreeAsUser, DISABLED_TheTreeEndsWhateverItsCommandDoesToTheTie) {
  const char* older = std::getenv("ZEMRO_AS_USER_STRIKE");
  if (!older) GTEST_SKIP() << "run by TheTreeEndsWhateverItsCommandDoesToTheTieForAnOrdinaryUser";
  std::istringstream seen(older);
  testing_tree::Seen lowered;
  seen >> lowered.pid >> lowered.start;
  ASSERT_TRUE(testing_tree::is_alive(lowered));
  check_strikes();
  EXPECT_TRUE(testing_tree::is_alive(lowered));
}

// Runs the strikes as an ordinary user, in the cgroup of `group_procs` where given.
void strike_as_user(const std::string& group_procs = "") {
  Folder dir;
  testing_user::give_to_user(dir.path);
  auto lowered = started("cd '" + dir.path.string() + "' && " + (::geteuid() == 0 ? as_ordinary_user() : "") +
                             "prlimit --locks=5:5 setsid sh -c 'echo $$ > lowered; exec sleep 312'",
                         dir.path / "lowered");
  ASSERT_TRUE(lowered);
  auto run = testing_user::run_test_as_user("ProcessTreeAsUser.DISABLED_TheTreeEndsWhateverItsCommandDoesToTheTie",
                                            "ZEMRO_AS_USER_STRIKE", std::to_string(lowered->pid) + " " + lowered->start,
                                            group_procs);
  EXPECT_EQ(run.status, 0) << run.output;
  ::kill(lowered->pid, SIGKILL);
}

// Makes a cgroup and hands it to the ordinary user, as a desktop session delegates
// one to the programs it starts.
void delegate_to_user(const fs::path& delegated) {
  ASSERT_TRUE(fs::create_directory(delegated));
  for (const char* file : {".", "cgroup.procs", "cgroup.threads", "cgroup.subtree_control"}) {
    EXPECT_EQ(::chown((delegated / file).c_str(), testing_user::kUser, testing_user::kGroup), 0) << file;
  }
}

TEST(ProcessTree, TheTreeEndsWhateverItsCommandDoesToTheTieForAnOrdinaryUser) { strike_as_user(); }

TEST(ProcessTree, TheTreeEndsWhateverItsCommandDoesToTheTieForAnOrdinaryUserInADelegatedGroup) {
  const fs::path groups = group_folder();
  if (groups.empty() || ::geteuid() != 0) GTEST_SKIP() << "root hands a group to the user where trees get groups";
  const fs::path delegated = groups / ("zemro-delegated-" + std::to_string(::getpid()));
  ASSERT_NO_FATAL_FAILURE(delegate_to_user(delegated));
  strike_as_user((delegated / "cgroup.procs").string());
  EXPECT_TRUE(platform::tree_groups::end(delegated.string()));
}

// The ordinary user's side of the tests below: "<kind> <folder>", where the
// folder holds the user's loop started before this program.
TEST(ProcessTreeAsUser, DISABLED_TheTreeEndsWhateverKillsItsWatcher) {
  const char* given = std::getenv("ZEMRO_AS_USER_TREE");
  if (!given) GTEST_SKIP() << "run by TheTreeEndsWhateverKillsItsWatcherForAnOrdinaryUser";
  ASSERT_NE(::geteuid(), 0u);
  std::istringstream words(given);
  std::string where, loop_folder;
  words >> where >> loop_folder;
  if (where == "delegated") {
    ASSERT_FALSE(group_folder().empty()) << "no group for the user's trees";
  }
  check_ties(loop_folder);
}

// Runs the ties as an ordinary user (`kind` tells which), beside a loop of the
// user's started before the program, in the cgroup of `group_procs` where given.
void tie_as_user(const std::string& kind, const std::string& group_procs = "") {
  Folder loop_folder;
  testing_user::give_to_user(loop_folder.path);
  auto loop = start_loop(loop_folder.path, ::geteuid() == 0 ? as_ordinary_user() : "");
  ASSERT_TRUE(loop);
  auto run = testing_user::run_test_as_user("ProcessTreeAsUser.DISABLED_TheTreeEndsWhateverKillsItsWatcher",
                                            "ZEMRO_AS_USER_TREE", kind + " " + loop_folder.path.string(), group_procs);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_TRUE(testing_tree::is_alive(*loop));
  for (const auto& left : left_in(loop_folder.path, 0)) ::kill(std::stoi(left), SIGKILL);
}

TEST(ProcessTree, TheTreeEndsWhateverKillsItsWatcherForAnOrdinaryUser) { tie_as_user("plain"); }

// The same in a cgroup handed to the user, as a desktop session delegates one to
// the programs it starts: the user's trees get groups of their own below it, and
// a process may move itself to the program's group.
TEST(ProcessTree, TheTreeEndsWhateverKillsItsWatcherForAnOrdinaryUserInADelegatedGroup) {
  const fs::path groups = group_folder();
  if (groups.empty() || ::geteuid() != 0) GTEST_SKIP() << "root hands a group to the user where trees get groups";
  const fs::path delegated = groups / ("zemro-delegated-" + std::to_string(::getpid()));
  ASSERT_NO_FATAL_FAILURE(delegate_to_user(delegated));
  tie_as_user("delegated", (delegated / "cgroup.procs").string());
  EXPECT_TRUE(platform::tree_groups::end(delegated.string()));
}

// A process started by `script` (run by sh, in the background) that writes its
// pid to `file` and sleeps; answers it once it is there.
std::optional<testing_tree::Seen> started(const std::string& script, const fs::path& file) {
  if (std::system(("(" + script + ") </dev/null >/dev/null 2>&1 &").c_str()) != 0) return std::nullopt;
  pid_t pid = std::stoi("0" + word_in(file));
  if (pid <= 0) return std::nullopt;
  return testing_tree::Seen{pid, testing_tree::start_of(pid)};
}

// What a program killed with its watchers left (`pkill -9 -f` with its name) is
// ended by the next start: the marked processes below no watcher (or below one
// that was stopped), what runs below them whatever its limit, one whose main
// thread ended with its child, and the groups of programs that are gone with all
// in them. The user's own daemons, another program's trees, and the groups of a
// program that runs, stay.
TEST(ProcessTree, TheStartEndsWhatEarlierProgramsLeft) {
  Folder dir;
  const std::string d = "'" + dir.path.string() + "'";
  const std::string mark = std::to_string(platform::tree_mark());
  ASSERT_NE(mark, "0");
  const std::string marks = "prlimit --locks=" + mark + ":" + mark + " ";
  auto marked = started("cd " + d + " && " + marks + "setsid sh -c 'echo $$ > marked; exec sleep 306'", dir.path / "marked");
  auto unmarked = started("cd " + d + " && setsid sh -c 'echo $$ > unmarked; exec sleep 307'", dir.path / "unmarked");
  auto lowered_below = started("cd " + d + " && " + marks + "setsid sh -c 'prlimit --locks=5:5 sleep 314 & echo $! > below; wait'",
                               dir.path / "below");
  ASSERT_TRUE(marked && unmarked && lowered_below);
  auto threaded_child = started("cd " + d + " && " + marks + "setsid env ZEMRO_HELPER_MAIN_THREAD=. " +
                                    helper_command("EndsItsMainThread"),
                                dir.path / "threaded-child");
  ASSERT_TRUE(threaded_child);
  const pid_t threaded_pid = std::stoi("0" + word_in(dir.path / "threaded"));
  const testing_tree::Seen threaded{threaded_pid, testing_tree::start_of(threaded_pid)};
  ASSERT_EQ(state_of(threaded.pid), "Z");
  ASSERT_TRUE(testing_tree::is_alive(threaded));
  std::optional<testing_tree::Seen> left, kept;
  fs::path left_group, kept_group;
  if (fs::path groups = group_folder(); !groups.empty()) {
    // Named as the program names them: the maker's pid and start, then a count.
    const std::string self = std::to_string(::getpid());
    left_group = groups / ("zemro-tree-" + self + "-1-0");
    kept_group = groups / ("zemro-tree-" + self + "-" + testing_tree::start_of(::getpid()) + "-999");
    for (const auto& [group, name] : {std::pair{left_group, "left"}, std::pair{kept_group, "kept"}}) {
      ASSERT_TRUE(fs::create_directory(group));
      auto& seen = group == left_group ? left : kept;
      seen = started("cd " + d + " && sh -c 'echo $$ > " + group.string() + "/cgroup.procs && echo $$ > " + name +
                         "; exec setsid sleep 308'",
                     dir.path / name);
      ASSERT_TRUE(seen);
    }
    // Below the group, one of the tree's own making.
    ASSERT_TRUE(fs::create_directory(left_group / "inner"));
  }
  // A tree of another program beside this one: below a watcher of its own, which
  // carries no mark; and one whose watcher was stopped for good, which ends nothing.
  fs::copy_file("/bin/sh", dir.path / "agent-watch");
  const std::string below_watcher = "prlimit --locks=" + mark + ":" + mark + " sleep 313 & echo $! > ";
  auto beside = started("cd " + d + " && setsid ./agent-watch -c '" + below_watcher + "beside; wait'", dir.path / "beside");
  auto below_stopped = started("cd " + d + " && setsid ./agent-watch -c '" + below_watcher + "stopped; kill -STOP $$; wait'",
                               dir.path / "stopped");
  ASSERT_TRUE(beside && below_stopped);
  platform::orphans::sweep_at_start();
  EXPECT_TRUE(testing_tree::ends_within(*marked, 5s));
  EXPECT_TRUE(testing_tree::ends_within(*lowered_below, 5s));
  EXPECT_TRUE(testing_tree::ends_within(threaded, 5s));
  EXPECT_TRUE(testing_tree::ends_within(*threaded_child, 5s));
  EXPECT_TRUE(testing_tree::ends_within(*below_stopped, 5s));
  EXPECT_TRUE(testing_tree::is_alive(*beside));
  ::kill(beside->pid, SIGKILL);
  if (left) {
    EXPECT_TRUE(testing_tree::ends_within(*left, 5s));
    for (int i = 0; i < 500 && fs::exists(left_group); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(fs::exists(left_group));
    EXPECT_TRUE(testing_tree::is_alive(*kept));
    EXPECT_TRUE(platform::tree_groups::end(kept_group.string()));
  }
  EXPECT_TRUE(testing_tree::is_alive(*unmarked));
  ::kill(unmarked->pid, SIGKILL);
  ::kill(marked->pid, SIGKILL);
  for (const auto& left : left_in(dir.path, 0)) ::kill(std::stoi(left), SIGKILL);
}

// Helpers the tests above start as processes of their own, each in its working
// folder, where it writes the pids it names.

// Ends its main thread and keeps another, which then starts a child: the process
// reads as a zombie in /proc while it and its child run on ("threaded",
// "threaded-child").
TEST(ProcessTreeHelper, DISABLED_EndsItsMainThread) {
  if (!std::getenv("ZEMRO_HELPER_MAIN_THREAD")) GTEST_SKIP() << "a helper of the tree tests";
  std::thread([] {
    for (int i = 0; i < 500 && state_of(::getpid()) != "Z"; ++i) std::this_thread::sleep_for(10ms);
    pid_t child = 0;
    char sleep[] = "sleep", seconds[] = "331";
    char* argv[] = {sleep, seconds, nullptr};
    if (::posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ) != 0) std::_Exit(1);
    std::ofstream("threaded-child.part") << child << "\n";
    std::ofstream("threaded.part") << ::getpid() << "\n";
    fs::rename("threaded.part", "threaded");
    fs::rename("threaded-child.part", "threaded-child");
    for (;;) ::pause();
  }).detach();
  // The thread's own end, as pthread_exit ends it, without the unwinding the test's frame would catch.
  ::syscall(SYS_exit, 0);
}

// A second instance of the program: starts a tree ("agent") and runs on.
TEST(ProcessTreeHelper, DISABLED_RunsATree) {
  if (!std::getenv("ZEMRO_HELPER_TREE")) GTEST_SKIP() << "a helper of the tree tests";
  auto agent = start_script("echo $$ > agent; exec sleep 342", fs::current_path());
  ASSERT_TRUE(agent);
  for (;;) ::pause();
}

// A row holds what /proc/<pid>/stat says of its process, whatever the name before
// it holds: the sweep tells a process from a later one of the same pid by its start.
TEST(ProcessTable, ARowHoldsTheParentAndStartOfItsProcess) {
  platform::ProcessRow row{};
  ASSERT_TRUE(platform::read_process_row(::getpid(), row));
  EXPECT_EQ(row.parent, ::getppid());
  EXPECT_EQ(std::to_string(row.start), testing_tree::start_of(::getpid()));
  EXPECT_FALSE(row.watcher || row.ended);
  Folder dir;
  const std::string odd = "a) Z 1 (b";
  fs::copy_file("/bin/sleep", dir.path / odd);
  auto seen = started("cd '" + dir.path.string() + "' && ('./" + odd + "' 310 & echo $! > odd)", dir.path / "odd");
  ASSERT_TRUE(seen);
  ASSERT_TRUE(platform::read_process_row(seen->pid, row));
  EXPECT_EQ(std::to_string(row.start), seen->start);
  EXPECT_FALSE(row.ended);
  ::kill(seen->pid, SIGKILL);
  for (int i = 0; i < 500 && platform::read_process_row(seen->pid, row) && !row.ended; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(!platform::read_process_row(seen->pid, row) || row.ended);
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
