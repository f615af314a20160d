#pragma once
// Child processes of outside programs (the agents, their sign-in and status
// commands), tied to the program's lifetime: the stand-in for a kill-on-close
// job object and `taskkill /T /F`.
//
// Promise: every process started here, and every process it starts, and every
// process those start, ends with the program (also when the program is killed or
// crashes), with a stop, and with the child itself.
// - Each child runs below a tree watcher of its own (platform/process_tree.h): a
//   child subreaper, so orphans of the tree come to it instead of to init, and
//   it ends the whole tree on a stop (SIGTERM from here), when the program is
//   gone (a pipe only the program holds reaches end of file, or the death signal
//   of its fork comes), and when the child ends; then it exits as the child did.
//   The program waits for and stops the watcher, never the child directly.
// - The tie holds without the watcher too, by means that change nothing the
//   tree sees (no namespace: its commands see the user's processes, files, ids
//   and set-user-id helpers as the user's terminal does). Where the program may
//   make one, each tree runs in a cgroup of its own (platform/tree_groups.h),
//   which the program kills once the watcher has ended, however it ended.
//   Every process of every tree carries a mark besides, by which the program
//   ends what a killed watcher left (platform/orphans.h): the whole tree where
//   there is no group, and where there is, what left the group or, as root,
//   runs as another user. The first start decides whether trees get groups.
//   Whatever a program killed with its watchers left, groups and marked
//   processes, the next start ends (`orphans::sweep_at_start`).
// - The watcher is the program's own executable started again with
//   `kTreeWatcherFlag` (see `run_tree_watcher`), so it keeps no copy of the
//   program's memory alive while the child runs; without one it watches in the
//   fork.
// - All forks happen on one long-lived spawner thread, because PR_SET_PDEATHSIG
//   (set in each watcher) follows the thread that forked.
// - Arguments go to execve as an array, never through a shell; file descriptors
//   other than the three standard ones are closed in the child.
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zemro::platform {

// Where a standard stream of the child goes.
enum class Stdio {
  Pipe,  // a new pipe whose other end the caller takes
  Null,  // /dev/null
};

struct LaunchSpec {
  std::filesystem::path program;  // a path (absolute or with a "/"); no PATH search
  std::vector<std::string> args;  // without the program itself
  // Set on top of the program's own environment, in order; a variable of the same
  // name is replaced, everything else is inherited.
  std::vector<std::pair<std::string, std::string>> env;
  std::filesystem::path cwd;  // empty: the program's own working folder
  Stdio in = Stdio::Pipe;
  Stdio out = Stdio::Pipe;
  Stdio err = Stdio::Pipe;
};

// One started child. Thread-safe: the reader waiting for the exit and any number
// of stops may act at once; a stop never waits for the waiter.
class ChildProcess {
 public:
  // `pidfd` names the watcher (-1: the system gave none); taken over with the
  // pipes. `group`: the tree's cgroup folder, ended once the watcher has; empty
  // for none.
  ChildProcess(pid_t pid, int pidfd, int in, int out, int err, std::string group = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The watcher's process id: the child and its whole tree are below it.
  pid_t pid() const { return pid_; }

  // Takes out a pipe end (the caller then owns and closes it); -1 when the stream
  // was not a pipe or the end was taken before.
  int take_stdin();
  int take_stdout();
  int take_stderr();

  // Blocks until the child and its tree have ended (the tree's group, if any,
  // ended and removed), reaps the watcher and answers the child's exit code: the status it exited with; 1 after a death
  // from `kill_tree`; 128 + the signal for any other signal death; none when the
  // status cannot be read. Call once.
  std::optional<int> wait();

  // Has the watcher end the child and every process below it with SIGKILL.
  // Returns at once; does nothing once the watcher was reaped (its pid may then
  // belong to another).
  void kill_tree();

  // Blocks until the watcher has ended, and with it the child and its tree (the
  // tree's group, if any, ended), without reaping it. Holds no lock while it
  // waits, so stops and `wait` go on meanwhile.
  void wait_ended();

 private:
  bool has_ended_locked();

  pid_t pid_;
  int pidfd_;
  int in_, out_, err_;
  const std::string group_;
  std::mutex mutex_;  // guards reaped_ and killed_, and the pid against reuse; never held while blocking
  bool reaped_ = false;
  bool killed_ = false;
};

// Starts a child on the spawner thread. The error is the system's text for the
// failure, its description followed by " (os error N)"; a program that cannot be
// executed (missing, not executable, bad format) fails here, not later.
std::variant<std::shared_ptr<ChildProcess>, std::string> spawn_process(const LaunchSpec& spec);

// For tests: whether later starts may give a tree a cgroup of its own (the
// default: where the system allows); false ties every later tree by its mark
// alone.
void allow_process_groups(bool allowed);

// The first argument that makes an executable a tree watcher: `<program>
// --agent-watch <child program> <its arguments>...`, with the program's lifeline
// as descriptor 3 and the start report as 4.
inline constexpr const char* kTreeWatcherFlag = "--agent-watch";
// Names the executable watchers exec; call once, before the first spawn. The
// program passes its own executable, whose main() hands what follows the flag to
// run_tree_watcher before anything else.
void set_tree_watcher_program(const std::string& path);
// The body of an exec'd watcher, given the child's argv; never returns, but
// answers 2 at once when not started as a watcher.
int run_tree_watcher(char** argv);

// The processes below `root` (its children, theirs, and so on), from /proc.
std::vector<pid_t> process_tree(pid_t root);

// "<description> (os error N)" for an errno value.
std::string os_error_text(int error);

// The program's own executable, from /proc/self/exe; none when it cannot be
// read, with the system's text for why in `error` when given.
std::optional<std::string> executable_path(std::string* error = nullptr);

// Writes to a child's standard input off the caller's thread, in the order the
// writes were asked for, so a child that stops reading blocks nobody but this
// writer (the child being killed then ends the write with an error).
class InputWriter {
 public:
  // nullopt when all was written, else the error text: "failed to write whole
  // buffer" for a write that took nothing, else the system's text.
  using Done = std::function<void(std::optional<std::string> error)>;

  // Takes ownership of the write end.
  static std::shared_ptr<InputWriter> start(int fd);
  ~InputWriter();

  // Queues the bytes; `done` is called on the writer's thread. After close(),
  // `done` gets "not running" at once.
  void write(std::string bytes, Done done);
  // Closes the pipe once the writes queued so far are done. Returns at once.
  void close();

 private:
  struct State;
  explicit InputWriter(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace zemro::platform
