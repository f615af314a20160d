#include "platform/orphans.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/process_tree.h"
#include "platform/tree_groups.h"

namespace zemro::platform::orphans {

namespace {

// Rounds of a sweep, 20 ms apart: each round kills what was started in the last
// one; a process that cannot die (stuck in the kernel) stops the sweep after 5 s
// until the next watcher ends.
constexpr int kRounds = 250;
constexpr auto kRoundPause = std::chrono::milliseconds(20);

struct State {
  std::mutex mutex;               // guards everything below
  std::set<pid_t> watchers;       // listed and not yet reaped
  std::vector<std::pair<int, std::string>> ends;  // pidfds of running watchers, and their trees' groups
  bool look = false;              // a watcher was reaped: sweep once
  int wake = -1;                  // eventfd: `ends` grew, or `look` was set
  bool started = false;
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

// Whether the process of `row` runs below a watcher or below this program: then
// it is no orphan, whatever mark it carries.
bool tied(const std::map<pid_t, ProcessRow>& rows, const ProcessRow& row, pid_t self) {
  const ProcessRow* at = &row;
  for (size_t depth = 0; depth < rows.size(); ++depth) {
    auto parent = rows.find(at->parent);
    if (parent == rows.end()) return false;
    if (parent->first == self || parent->second.watcher) return true;
    at = &parent->second;
  }
  return true;  // a loop in a table read while it changed: leave it for the next round
}

// Whether the line of parents the table shows from `row` up still holds: each
// process on it the same one (pid and start) below the same parent. One that
// ended while the table was read handed its children on, maybe to a watcher.
bool still_as_read(const std::map<pid_t, ProcessRow>& rows, const ProcessRow& row) {
  const ProcessRow* at = &row;
  for (size_t depth = 0; depth < rows.size(); ++depth) {
    ProcessRow now{};
    if (!read_process_row(at->pid, now) || now.start != at->start || now.parent != at->parent) return false;
    auto parent = rows.find(at->parent);
    if (parent == rows.end()) return true;
    at = &parent->second;
  }
  return false;
}

bool owned_by_us(pid_t pid) {
  struct stat st{};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Kills the marked process of `row`, ours, if it still is that process below no
// watcher; answers whether to look again (it was killed, or its line changed).
// The pidfd names one process for good, and a start read after it that is the
// table's says the pidfd names the process the table saw, which then held the
// pid all along: what was read of the pid was its own.
bool end_orphan(const std::map<pid_t, ProcessRow>& rows, const ProcessRow& row, rlim_t mark, bool any_owner) {
  if (row.start == 0 || !carries_tree_mark(row.pid, mark) || !(any_owner || owned_by_us(row.pid))) return false;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, row.pid, 0));
  if (pidfd < 0 && errno != ENOSYS) return false;  // ended meanwhile
  if (still_as_read(rows, row)) {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    else ::kill(row.pid, SIGKILL);  // no pidfds (Linux before 5.3): its start was read just before
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// Kills the processes that carry this program's tree mark and run below no
// watcher, round after round while any is found: the user's own, or anyone's as
// root, whose trees' commands may run as other users. Init, or whichever
// subreaper took them, reaps them.
void sweep() {
  const rlim_t mark = tree_mark();
  if (mark == 0) return;
  const pid_t self = ::getpid();
  const bool any_owner = ::geteuid() == 0;
  std::vector<ProcessRow> table(16384);
  for (int round = 0; round < kRounds; ++round) {
    size_t count = read_process_table(table.data(), table.size());
    std::map<pid_t, ProcessRow> rows;
    for (size_t i = 0; i < count; ++i) rows[table[i].pid] = table[i];
    size_t found = 0;
    for (const auto& [pid, row] : rows) {
      if (row.ended || row.watcher || pid == self || tied(rows, row, self)) continue;
      if (end_orphan(rows, row, mark, any_owner)) ++found;
    }
    if (!found) return;
    std::this_thread::sleep_for(kRoundPause);
  }
}

[[noreturn]] void watch(State& s) {
  for (;;) {
    std::vector<pollfd> fds = {{s.wake, POLLIN, 0}};
    std::vector<std::string> groups = {""};
    {
      std::lock_guard lock(s.mutex);
      for (const auto& [fd, group] : s.ends) {
        fds.push_back({fd, POLLIN, 0});
        groups.push_back(group);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // interrupted
    if (fds[0].revents) {
      uint64_t count;
      ssize_t ignored = ::read(s.wake, &count, sizeof count);
      (void)ignored;
    }
    bool ended = false;
    std::vector<std::string> left;
    {
      std::lock_guard lock(s.mutex);
      ended = std::exchange(s.look, false);
      for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        ended = true;
        if (!groups[i].empty()) left.push_back(groups[i]);
        ::close(fds[i].fd);
        std::erase_if(s.ends, [fd = fds[i].fd](const auto& e) { return e.first == fd; });
      }
    }
    // The group first: what is left in it is ended at once, what left it by the mark.
    for (const auto& group : left) tree_groups::end(group);
    if (ended) sweep();
  }
}

}  // namespace

void start() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (s.started) return;
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s.wake < 0) return;
  try {
    std::thread([&s] { watch(s); }).detach();
  } catch (const std::exception&) {
    ::close(s.wake);  // tried again at the next start
    return;
  }
  s.started = true;
}

void add_watcher(pid_t pid, int ends, const std::string& group) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.started) {
    if (ends >= 0) ::close(ends);
    return;
  }
  s.watchers.insert(pid);
  if (ends < 0) return;
  s.ends.emplace_back(ends, group);
  wake(s);
}

void forget_watcher(pid_t pid) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.watchers.erase(pid)) return;
  // Once more as it is reaped; without a pidfd this is the first news of its end.
  s.look = true;
  wake(s);
}

void sweep_at_start() {
  try {
    std::thread([] {
      tree_groups::sweep_left();
      sweep();
    }).detach();
  } catch (const std::exception&) {
    // No thread: what is left waits for the next start.
  }
}

}  // namespace zemro::platform::orphans
