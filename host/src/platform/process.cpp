#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <thread>

extern char** environ;

namespace zemro::platform {

namespace {

// How often a watcher looks whether its group is empty.
constexpr int kWatchIntervalMs = 1000;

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

// Waits for the end of the program on `line`, then kills the group; leaves once
// the group is empty. Async-signal-safe only.
[[noreturn]] void watch_group(pid_t group, int line) {
  for (;;) {
    pollfd p{line, POLLIN, 0};
    int n = ::poll(&p, 1, kWatchIntervalMs);
    if (n > 0) {
      char byte;
      if (::read(line, &byte, 1) <= 0) {
        ::kill(-group, SIGKILL);
        ::_exit(0);
      }
    } else if (n == 0 && ::kill(-group, 0) == -1 && errno == ESRCH) {
      ::_exit(0);
    }
  }
}

// In the forked watcher: out of the program's group and session (a signal to it
// must not end the watcher), then the watcher program with the pipe as
// descriptor 3, or the watch right here when there is none or it cannot run.
[[noreturn]] void become_watcher(pid_t group, int line, int max_fd, char* const* exec_argv) {
  ::setsid();
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
  if (exec_argv) {
    int fd = line == 3 ? 3 : ::dup2(line, 3);
    if (fd == 3 && ::fcntl(3, F_SETFD, 0) == 0) {
      close_from(0, 3, max_fd);
      ::execv(exec_argv[0], exec_argv);
    }
  }
  close_from(0, line, max_fd);
  watch_group(group, line);
}

// Everything a fork needs, prepared before it: the child may not allocate.
struct Prepared {
  std::string program;
  std::vector<std::string> arg_store;
  std::vector<std::string> env_store;
  std::vector<char*> argv;
  std::vector<char*> envp;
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
  p.cwd = spec.cwd.string();
  return p;
}

using SpawnResult = std::variant<std::shared_ptr<ChildProcess>, std::string>;

SpawnResult spawn_here(const LaunchSpec& spec) {
  Prepared prep = prepare(spec);
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const int max_fd = open_max > 0 && open_max < INT_MAX ? static_cast<int>(open_max) : 65536;

  // [0] child side, [1] program side for each stream; gate: the child waits for
  // its watcher; report: an exec failure's errno (closed by a successful exec).
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1}, gate[2] = {-1, -1}, report[2] = {-1, -1};
  auto close_all = [&] {
    for (int* p : {in, out, err, gate, report}) {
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
  if (!e && ::pipe2(gate, O_CLOEXEC) != 0) e = errno;
  if (!e && ::pipe2(report, O_CLOEXEC) != 0) e = errno;
  if (e) {
    close_all();
    return os_error_text(e);
  }

  const pid_t parent = ::getpid();
  const int line = lifeline().read_end;
  pid_t pid = ::fork();
  if (pid < 0) {
    e = errno;
    close_all();
    return os_error_text(e);
  }
  if (pid == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the program ended before the line above
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    if (::dup2(in[0], 0) < 0 || ::dup2(out[0], 1) < 0 || ::dup2(err[0], 2) < 0) write_errno_and_exit(report[1], errno);
    char go = 0;
    ssize_t got;
    do got = ::read(gate[0], &go, 1);
    while (got < 0 && errno == EINTR);
    if (got != 1) ::_exit(127);
    if (!prep.cwd.empty() && ::chdir(prep.cwd.c_str()) != 0) write_errno_and_exit(report[1], errno);
    close_from(3, report[1], max_fd);
    ::execve(prep.program.c_str(), prep.argv.data(), prep.envp.data());
    write_errno_and_exit(report[1], errno);
  }
  ::setpgid(pid, pid);  // both sides set it, so neither the watcher nor a kill races the child

  // The watcher is forked twice over, so init reaps it and it holds no slot here.
  // Without one the child still dies with the program, but what it starts may not.
  if (line >= 0) {
    std::string group_text = std::to_string(pid);
    std::vector<char*> exec_argv;
    if (!g_watcher_program.empty()) {
      exec_argv = {g_watcher_program.data(), const_cast<char*>(kGroupWatcherFlag), group_text.data(), nullptr};
    }
    int untied = 0;
    pid_t middle = ::fork();
    if (middle == 0) {
      pid_t watcher = ::fork();
      if (watcher == 0) become_watcher(pid, line, max_fd, exec_argv.empty() ? nullptr : exec_argv.data());
      ::_exit(watcher < 0 ? errno : 0);
    }
    if (middle < 0) {
      untied = errno;
    } else {
      int status = 0;
      while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
      }
      if (WIFEXITED(status)) untied = WEXITSTATUS(status);
    }
    if (untied) std::fprintf(stderr, "[agent] not tied to the app: %s\n", os_error_text(untied).c_str());
  }
  char go = 1;
  ssize_t put = ::write(gate[1], &go, 1);
  (void)put;
  close_fd(gate[0]);
  close_fd(gate[1]);
  close_fd(in[0]);
  close_fd(out[0]);
  close_fd(err[0]);
  close_fd(report[1]);

  int child_errno = 0;
  ssize_t n;
  do n = ::read(report[0], &child_errno, sizeof child_errno);
  while (n < 0 && errno == EINTR);
  close_fd(report[0]);
  if (n > 0) {
    close_fd(in[1]);
    close_fd(out[1]);
    close_fd(err[1]);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_error_text(child_errno);
  }
  return std::make_shared<ChildProcess>(pid, in[1], out[1], err[1]);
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

void set_group_watcher_program(const std::string& path) { g_watcher_program = path; }

int run_group_watcher(const char* group) {
  char* end = nullptr;
  long value = std::strtol(group, &end, 10);
  if (!end || *end || value <= 1) return 2;
  watch_group(static_cast<pid_t>(value), 3);
}

std::string os_error_text(int error) {
  char buf[256];
  const char* text = ::strerror_r(error, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

ChildProcess::ChildProcess(pid_t pid, int in, int out, int err) : pid_(pid), in_(in), out_(out), err_(err) {}

ChildProcess::~ChildProcess() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

int ChildProcess::take_stdin() { return std::exchange(in_, -1); }
int ChildProcess::take_stdout() { return std::exchange(out_, -1); }
int ChildProcess::take_stderr() { return std::exchange(err_, -1); }

std::optional<int> ChildProcess::wait() {
  // Wait without reaping, so a kill under the mutex never meets a reused pid.
  siginfo_t info{};
  int r;
  do r = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
  while (r < 0 && errno == EINTR);
  std::lock_guard lock(mutex_);
  int status = 0;
  pid_t got;
  do got = ::waitpid(pid_, &status, 0);
  while (got < 0 && errno == EINTR);
  reaped_ = true;
  if (got != pid_) return std::nullopt;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return killed_ ? 1 : 128 + WTERMSIG(status);
  return std::nullopt;
}

void ChildProcess::kill_tree() {
  std::lock_guard lock(mutex_);
  if (reaped_) return;
  // A child that already ended on its own keeps its own status.
  siginfo_t info{};
  info.si_pid = 0;
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0) {
    killed_ = true;
  }
  ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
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
