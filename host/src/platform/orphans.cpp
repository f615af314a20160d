#include "platform/orphans.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_tree.h"

namespace zemro::platform::orphans {

namespace {

// Rounds of a sweep, 20 ms apart: each round kills what came over in the last
// one; a process that cannot die (stuck in the kernel) stops the sweep after 5 s
// until the next watcher ends.
constexpr int kRounds = 250;
constexpr auto kRoundPause = std::chrono::milliseconds(20);
constexpr int kBlindLookMs = 1000;

struct State {
  std::mutex mutex;  // guards everything below; held across a watcher's fork
  std::map<pid_t, bool> watchers;  // pid → without a namespace and without a pidfd
  std::vector<int> ends;           // pidfds of running watchers without a namespace
  bool adopting = false;
  bool look = false;  // a watcher without a pidfd was reaped: sweep once
  int wake = -1;      // eventfd: `ends` grew, or `look` was set
};

State& state() {
  static State* s = new State();  // never destroyed: its thread runs until the program ends
  return *s;
}

void wake(State& s) {
  uint64_t one = 1;
  ssize_t ignored = ::write(s.wake, &one, sizeof one);
  (void)ignored;
}

// Kills and reaps the children of this process that are no watcher and not in its
// session, round after round while any is found.
void sweep(State& s) {
  const pid_t self = ::getpid();
  const pid_t session = ::getsid(0);
  std::vector<ProcessRow> rows(16384);
  for (int round = 0; round < kRounds; ++round) {
    size_t found = 0;
    {
      std::lock_guard lock(s.mutex);
      size_t count = read_process_table(rows.data(), rows.size());
      for (size_t i = 0; i < count; ++i) {
        const ProcessRow& row = rows[i];
        if (row.parent != self || row.session == session || s.watchers.count(row.pid)) continue;
        // Our unreaped child: its pid cannot have been given to another.
        ++found;
        ::kill(row.pid, SIGKILL);
        ::waitpid(row.pid, nullptr, WNOHANG);
      }
    }
    if (!found) return;
    std::this_thread::sleep_for(kRoundPause);
  }
}

[[noreturn]] void watch(State& s) {
  for (;;) {
    std::vector<pollfd> fds = {{s.wake, POLLIN, 0}};
    bool blind = false;
    {
      std::lock_guard lock(s.mutex);
      for (int fd : s.ends) fds.push_back({fd, POLLIN, 0});
      for (const auto& [pid, without_pidfd] : s.watchers) blind = blind || without_pidfd;
    }
    int n = ::poll(fds.data(), fds.size(), blind ? kBlindLookMs : -1);
    if (n < 0) continue;  // interrupted
    bool ended = n == 0;
    if (fds[0].revents) {
      uint64_t count;
      ssize_t ignored = ::read(s.wake, &count, sizeof count);
      (void)ignored;
    }
    {
      std::lock_guard lock(s.mutex);
      ended = ended || std::exchange(s.look, false);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        ended = true;
        ::close(fds[i].fd);
        std::erase(s.ends, fds[i].fd);
      }
    }
    if (ended) sweep(s);
  }
}

}  // namespace

void adopt() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.adopting) return;
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return;
  try {
    std::thread([&s] { watch(s); }).detach();
  } catch (const std::exception&) {
    ::close(s.wake);  // tried again at the next start
    return;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  s.adopting = true;
}

std::unique_lock<std::mutex> hold() { return std::unique_lock(state().mutex); }

void add_watcher(pid_t pid, int ends, bool without_namespace) {
  State& s = state();
  s.watchers[pid] = without_namespace && ends < 0;
  if (ends < 0) return;
  if (!s.adopting) {
    ::close(ends);
    return;
  }
  s.ends.push_back(ends);
  wake(s);
}

void forget_watcher(pid_t pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  auto it = s.watchers.find(pid);
  if (it == s.watchers.end()) return;
  if (it->second && s.adopting) {
    s.look = true;
    wake(s);
  }
  s.watchers.erase(it);
}

}  // namespace zemro::platform::orphans
