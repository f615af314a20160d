#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

#include "platform/descriptor_limit.h"
#include "platform/orphans.h"
#include "platform/process_tree.h"
#include "platform/tree_groups.h"

extern char** environ;

namespace zemro::platform {

namespace {

// How long a watcher told to end has before it is killed: it ends a tree in
// moments, unless a process of the tree stopped it.
constexpr auto kStopGrace = std::chrono::seconds(3);

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Closes every descriptor from `low` up, except `keep`. Async-signal-safe.
void close_from(int low, int keep, int max_fd) {
  auto range = [max_fd](int from, int to) {
    if (from > to) return;
    if (::syscall(SYS_close_range, static_cast<unsigned>(from), static_cast<unsigned>(to), 0) == 0) return;
    for (int fd = from; fd <= to && fd < max_fd; ++fd) ::close(fd);
  };
  if (keep >= low) {
    range(low, keep - 1);
    range(keep + 1, INT_MAX);
  } else {
    range(low, INT_MAX);
  }
}

void write_errno_and_exit(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

// The write end stays open in the program until it ends; watchers read the other.
struct Lifeline {
  int read_end = -1;
  int write_end = -1;
};

Lifeline& lifeline() {
  static Lifeline line = [] {
    Lifeline l;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) == 0) {
      l.read_end = fds[0];
      l.write_end = fds[1];
    }
    return l;
  }();
  return line;
}

std::string g_watcher_program;  // set once before the first spawn

// Moves descriptor `fd` to number `to` (which may be taken by another of ours:
// callers move them above 9 first), open across exec. Async-signal-safe.
bool move_fd(int fd, int to) {
  if (fd != to && ::dup2(fd, to) < 0) return false;
  return ::fcntl(to, F_SETFD, 0) == 0;
}

// Everything a fork needs, prepared before it: the child may not allocate.
struct Prepared {
  std::string program;
  std::vector<std::string> arg_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
  std::vector<char*> watcher_argv;  // the watcher program, its flag, then argv; empty without one
  std::string cwd;
};

Prepared prepare(const LaunchSpec& spec) {
  Prepared p;
  p.program = spec.program.string();
  p.arg_store.push_back(p.program);
  for (const auto& a : spec.args) p.arg_store.push_back(a);
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    std::string_view name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const auto& [key, value] : spec.env) replaced = replaced || name == key;
    if (!replaced) p.env_store.emplace_back(entry);
  }
  for (const auto& [key, value] : spec.env) {
    // A later addition of the same name wins, as setting them one by one would.
    std::erase_if(p.env_store, [&](const std::string& e) { return e.compare(0, key.size() + 1, key + "=") == 0; });
    p.env_store.push_back(key + "=" + value);
  }
  for (auto& a : p.arg_store) p.argv.push_back(a.data());
  p.argv.push_back(nullptr);
  for (auto& e : p.env_store) p.envp.push_back(e.data());
  p.envp.push_back(nullptr);
  if (!g_watcher_program.empty()) {
    p.watcher_argv = {g_watcher_program.data(), const_cast<char*>(kTreeWatcherFlag)};
    p.watcher_argv.insert(p.watcher_argv.end(), p.argv.begin(), p.argv.end());
  }
  p.cwd = spec.cwd.string();
  return p;
}

using SpawnResult = std::variant<std::shared_ptr<ChildProcess>, std::string>;

// How a child's tree is tied to the program: a cgroup of its own
// (platform/tree_groups.h), or its mark alone (platform/orphans.h); every tree
// carries the mark either way.
constexpr int kGroup = 1;
constexpr int kMarkOnly = 0;
constexpr int kUndecided = -1;
// Decided by the first start that works and kept: a group where this system and
// user allow one.
std::atomic<int> g_tie{kUndecided};

// One try at starting the watcher, its tree tied one way.
struct Started {
  enum Stage { Running, ForkFailed, GroupRefused, StartFailed } stage = ForkFailed;
  pid_t pid = -1;
  int pidfd = -1;
  int error = 0;
  std::string group;  // the tree's cgroup; empty without one

  // The system refuses the group: the mark alone may do.
  bool refused() const { return stage == GroupRefused; }
};

SpawnResult spawn_here(const LaunchSpec& spec) {
  Prepared prep = prepare(spec);
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  // [0] child side, [1] program side for each stream.
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err}) {
      close_fd(p[0]);
      close_fd(p[1]);
    }
  };
  auto make_stream = [&](Stdio mode, int (&fds)[2], bool child_reads) -> int {
    if (mode == Stdio::Null) {
      fds[0] = ::open("/dev/null", (child_reads ? O_RDONLY : O_WRONLY) | O_CLOEXEC);
      return fds[0] < 0 ? errno : 0;
    }
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return errno;
    fds[0] = child_reads ? p[0] : p[1];
    fds[1] = child_reads ? p[1] : p[0];
    return 0;
  };
  int e = make_stream(spec.in, in, true);
  if (!e) e = make_stream(spec.out, out, false);
  if (!e) e = make_stream(spec.err, err, false);
  if (e) {
    close_all();
    return os_error_text(e);
  }

  // The fork becomes the tree watcher (platform/process_tree.h), which starts
  // the child below itself. Report: the child's errno, or its closing when the
  // child runs.
  const pid_t parent = ::getpid();
  const int line = lifeline().read_end;
  auto start = [&](int tie) -> Started {
    std::string group = tie == kGroup ? tree_groups::make() : std::string();
    if (tie == kGroup && group.empty()) return {Started::GroupRefused, -1, -1, EPERM};
    const std::string procs = group + "/cgroup.procs";
    auto failed = [&group](Started::Stage stage, int error) {
      if (!group.empty()) tree_groups::end(group);
      return Started{stage, -1, -1, error};
    };
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) return failed(Started::StartFailed, errno);
    orphans::start();
    pid_t pid = clone_process(0);
    if (pid < 0) {
      int error = errno;
      ::close(report[0]);
      ::close(report[1]);
      return failed(Started::ForkFailed, error);
    }
    if (pid == 0) {
      // Into the group before anything is started below: all of the tree is in it.
      if (tie == kGroup) {
        if (int refused = tree_groups::enter(procs.c_str())) write_errno_and_exit(report[1], -refused);
      }
      // Out of the program's session, so no signal to its group or terminal ends
      // the watcher; SIGTERM, the program's stop, waits for the watch.
      ::setsid();
      sigset_t watched;
      sigemptyset(&watched);
      sigaddset(&watched, SIGTERM);
      sigaddset(&watched, SIGCHLD);
      ::sigprocmask(SIG_SETMASK, &watched, nullptr);
      for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
      }
      for (int sig : {SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // The program ended before the line above.
      if (::getppid() != parent) ::_exit(127);
      if (::dup2(in[0], 0) < 0 || ::dup2(out[0], 1) < 0 || ::dup2(err[0], 2) < 0) write_errno_and_exit(report[1], errno);
      if (!prep.cwd.empty() && ::chdir(prep.cwd.c_str()) != 0) write_errno_and_exit(report[1], errno);
      // The lifeline as 3 and the report as 4, both kept across the watcher's exec.
      // Without a lifeline, 3 stays closed and the death signal alone tells.
      int high_line = line >= 0 ? ::fcntl(line, F_DUPFD, 10) : -1;
      int high_report = ::fcntl(report[1], F_DUPFD, 10);
      if (high_report < 0 || !move_fd(high_report, 4)) ::_exit(127);
      if (high_line < 0 || !move_fd(high_line, 3)) ::close(3);
      close_from(5, -1, max_fd);
      // The tree gets the descriptor limit the program started with, not the one it
      // raised: only now, as the program's descriptors may lie past it until closed.
      restore_descriptor_limit();
      if (!prep.watcher_argv.empty()) ::execve(prep.watcher_argv[0], prep.watcher_argv.data(), prep.envp.data());
      watch_tree(prep.argv.data(), prep.envp.data(), ::fcntl(3, F_GETFD) < 0 ? -1 : 3, 4);
    }
    // Opened before anything can reap it, so it names this process for good.
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    orphans::add_watcher(pid, pidfd >= 0 ? ::fcntl(pidfd, F_DUPFD_CLOEXEC, 0) : -1, group);
    ::close(report[1]);
    int child_errno = 0;
    ssize_t n;
    do n = ::read(report[0], &child_errno, sizeof child_errno);
    while (n < 0 && errno == EINTR);
    ::close(report[0]);
    if (n <= 0) return {Started::Running, pid, pidfd, 0, group};
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    orphans::forget_watcher(pid);
    if (pidfd >= 0) ::close(pidfd);
    if (child_errno < 0) return failed(Started::GroupRefused, -child_errno);
    return failed(Started::StartFailed, child_errno);
  };

  int decided = g_tie.load();
  std::vector<int> forms = {kGroup, kMarkOnly};  // undecided, or a group refused now: this start only
  if (decided == kMarkOnly) forms = {kMarkOnly};
  Started started;
  for (int tie : forms) {
    started = start(tie);
    if (started.stage != Started::Running && started.refused()) continue;
    if (started.stage == Started::Running && decided == kUndecided) g_tie.store(tie);
    break;
  }
  if (started.stage != Started::Running) {
    close_all();
    return os_error_text(started.error);
  }
  close_fd(in[0]);
  close_fd(out[0]);
  close_fd(err[0]);
  return std::make_shared<ChildProcess>(started.pid, started.pidfd, in[1], out[1], err[1], started.group);
}

// The one long-lived thread every fork happens on.
class Spawner {
 public:
  static Spawner& get() {
    static Spawner* spawner = new Spawner();  // never destroyed: its thread must outlive every child
    return *spawner;
  }

  SpawnResult run(const LaunchSpec& spec) {
    std::packaged_task<SpawnResult()> task([&spec] { return spawn_here(spec); });
    auto result = task.get_future();
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(task));
    }
    wake_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    lifeline();
    std::thread([this] { loop(); }).detach();
  }

  [[noreturn]] void loop() {
    for (;;) {
      std::packaged_task<SpawnResult()> task;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        task = std::move(queue_.front());
        queue_.pop_front();
      }
      task();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::packaged_task<SpawnResult()>> queue_;
};

}  // namespace

void set_tree_watcher_program(const std::string& path) { g_watcher_program = path; }

void allow_process_groups(bool allowed) { g_tie.store(allowed ? kUndecided : kMarkOnly); }

int run_tree_watcher(char** argv) {
  // Only as the spawner starts it: the report open, a program to start.
  if (!argv[0] || ::fcntl(4, F_GETFD) < 0) return 2;
  watch_tree(argv, environ, ::fcntl(3, F_GETFD) < 0 ? -1 : 3, 4);
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<ProcessRow> rows(16384);
  rows.resize(read_process_table(rows.data(), rows.size()));
  std::vector<pid_t> below(rows.size());
  below.resize(descendants_of(rows.data(), rows.size(), root, below.data(), below.size()));
  return below;
}

std::string os_error_text(int error) {
  char buf[256];
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

std::optional<std::string> executable_path(std::string* error) {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || path.empty()) {
    if (error) *error = ec ? ec.message() : std::string("no path");
    return std::nullopt;
  }
  return path.string();
}

ChildProcess::ChildProcess(pid_t pid, int pidfd, int in, int out, int err, std::string group)
    : pid_(pid), pidfd_(pidfd), in_(in), out_(out), err_(err), group_(std::move(group)) {}

ChildProcess::~ChildProcess() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
  close_fd(pidfd_);
}

int ChildProcess::take_stdin() { return std::exchange(in_, -1); }
int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

bool ChildProcess::has_ended_locked() {
  siginfo_t info{};
  info.si_pid = 0;
  return reaped_ || ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0;
}

std::optional<int> ChildProcess::wait() {
  // Wait without reaping, so a kill under the mutex never meets a reused pid.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  std::optional<int> code;
  {
    std::lock_guard lock(mutex_);
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid_, &status, 0);
    while (got < 0 && errno == EINTR);
    reaped_ = true;
    orphans::forget_watcher(pid_);
    if (got != pid_) code = std::nullopt;
    else if (WIFSIGNALED(status) && killed_) code = 1;
    else if (WIFEXITED(status)) code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  }
  // A watcher that was killed left its tree running: the group ends it. Off the
  // mutex, as the end may take a moment.
  if (!group_.empty()) tree_groups::end(group_);
  return code;
}

void ChildProcess::kill_tree() {
  std::lock_guard lock(mutex_);
  // A child that already ended on its own keeps its own status.
  if (has_ended_locked()) return;
  killed_ = true;
  ::kill(pid_, SIGTERM);  // the watcher's word to end the whole tree
  // A process of the tree may have stopped its watcher, which then takes no word
  // (and might be stopped again as soon as it went on): one that has not ended in
  // a while is killed, and its tree ended as a killed watcher's is.
  if (pidfd_ >= 0) {
    int told = ::fcntl(pidfd_, F_DUPFD_CLOEXEC, 0);
    if (told >= 0) orphans::kill_unless_ended(told, kStopGrace);
  }
}

void ChildProcess::wait_ended() {
  // Off the mutex, so stops and the exit reader go on meanwhile: the pidfd names
  // this watcher even once it was reaped and its pid given to another.
  if (pidfd_ >= 0) {
    pollfd ended{pidfd_, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
  } else {
    // Without one, look again and again, under the mutex only while looking.
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (has_ended_locked()) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  // What a killed watcher left; the group is removed here or by `wait`, whichever comes first.
  if (!group_.empty()) tree_groups::end(group_);
}

std::variant<std::shared_ptr<ChildProcess>, std::string> spawn_process(const LaunchSpec& spec) {
  return Spawner::get().run(spec);
}

// --- InputWriter -------------------------------------------------------------

struct InputWriter::State {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<std::string, Done>> queue;
  bool closing = false;
  int fd = -1;
};

std::shared_ptr<InputWriter> InputWriter::start(int fd) {
  auto state = std::make_shared<State>();
  state->fd = fd;
  std::thread([state] {
    // A child that closed its input gives EPIPE here, not a signal to the program.
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_only, nullptr);
    for (;;) {
      std::pair<std::string, Done> item;
      {
        std::unique_lock lock(state->mutex);
        state->wake.wait(lock, [&] { return !state->queue.empty() || state->closing; });
        if (state->queue.empty()) break;
        item = std::move(state->queue.front());
        state->queue.pop_front();
      }
      std::optional<std::string> error;
      std::string_view rest = item.first;
      while (!rest.empty()) {
        ssize_t n = ::write(state->fd, rest.data(), rest.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
          error = os_error_text(errno);
          break;
        }
        if (n == 0) {
          error = "failed to write whole buffer";
          break;
        }
        rest.remove_prefix(static_cast<size_t>(n));
      }
      if (item.second) item.second(std::move(error));
    }
    close_fd(state->fd);
  }).detach();
  return std::shared_ptr<InputWriter>(new InputWriter(std::move(state)));
}

InputWriter::~InputWriter() { close(); }

void InputWriter::write(std::string bytes, Done done) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->closing) {
      state_->queue.emplace_back(std::move(bytes), std::move(done));
      state_->wake.notify_one();
      return;
    }
  }
  if (done) done("not running");
}

void InputWriter::close() {
  std::lock_guard lock(state_->mutex);
  state_->closing = true;
  state_->wake.notify_one();
}

}  // namespace zemro::platform
