#include "platform/orphans.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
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

// A sweep goes round while it finds anything, 10 ms apart: each round kills what
// was started in the last one, and a process that forks and ends at once is met
// again in the next; one that cannot die (stuck in the kernel) stops the sweep
// after 5 s until the next watcher ends.
constexpr auto kSweepLimit = std::chrono::seconds(5);
constexpr auto kRoundPause = std::chrono::milliseconds(10);
// Deeper lines of parents than this are read as changing while read.
constexpr size_t kDeepestLine = 4096;

struct State {
  std::mutex mutex;               // guards everything below
  std::set<pid_t> watchers;       // listed and not yet reaped
  std::vector<std::pair<int, std::string>> ends;  // pidfds of running watchers, and their trees' groups
  // pidfds of watchers told to end, and when each is killed unless it has ended
  std::vector<std::pair<int, std::chrono::steady_clock::time_point>> told;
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

// Who belongs to a tree, told so that a process of the tree cannot undo it: a
// hard limit can be lowered but, without root's privilege, never raised again.
// So a process of a tree that lowered its mark, or that runs the program's own
// watch (which marks its child one below its own), still counts; and while
// anything may go by a watcher's name, a program's watcher carries no mark, and
// one that is stopped ends nothing. A process that lowered the limit below the
// mark counts only once started after this program, since the user may have
// lowered it on processes of their own before; and not as root, whose own
// commands may raise it again and who would end any user's or service's
// process that lowered it.
struct Marks {
  rlim_t mark;
  unsigned long long since;  // this program's start; 0: the mark alone counts

  bool marked(const ProcessRow& row, rlim_t hard) const {
    return hard == mark || (since != 0 && hard < mark && row.start != 0 && row.start >= since);
  }

  // Whether the process of `row` is a program's watcher that still watches.
  bool watches(const ProcessRow& row) const {
    rlim_t hard = 0;
    return row.watcher && !row.stopped && !row.ended && read_lock_limit(row.pid, hard) && hard > mark;
  }
};

enum class Line { Tied, Orphan, Changing };

// Reads the line of parents of `row` up to a watcher, this program or the top,
// into `line` (`row` first): tied below a watcher or the program, or an orphan;
// changing where a parent ended while it was read.
Line line_of(const ProcessRow& row, pid_t self, const Marks& marks, std::vector<ProcessRow>& line) {
  line.assign(1, row);
  while (line.size() < kDeepestLine) {
    const pid_t parent = line.back().parent;
    if (parent == 0) return Line::Orphan;  // past init, or a process of another namespace's making
    if (parent == self) return Line::Tied;
    ProcessRow up{};
    if (!read_process_row(parent, up) || up.ended) return Line::Changing;
    if (marks.watches(up)) return Line::Tied;
    line.push_back(up);
  }
  return Line::Changing;
}

// Whether each process of `line` is still the one read (pid and start) below the
// same parent. One that ended meanwhile handed its children on, maybe to a watcher.
bool still_as_read(const std::vector<ProcessRow>& line) {
  for (const auto& was : line) {
    ProcessRow now{};
    if (!read_process_row(was.pid, now) || now.start != was.start || now.parent != was.parent) return false;
  }
  return true;
}

bool owned_by_us(pid_t pid) {
  struct stat st{};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Kills process `pid` if it belongs to a tree, is the user's (or root's to end)
// and runs below no watcher; answers whether to look again (it was killed, or
// it ended or its line changed meanwhile). Each process is looked at and killed
// at once, in moments, so that one forking and ending in turn is met alive.
// The pidfd names one process for good, and a line read after it that is the
// one first read says the pidfd names the process that was read, which held the
// pid all along: what was read of the pid was its own.
bool end_orphan(pid_t pid, pid_t self, const Marks& marks, bool any_owner, std::vector<ProcessRow>& line) {
  ProcessRow row{};
  rlim_t hard = 0;
  if (pid == self || !read_process_row(pid, row) || row.ended || row.start == 0) return false;
  if (!read_lock_limit(pid, hard) || !marks.marked(row, hard)) return false;
  if (!(any_owner || owned_by_us(pid))) return false;
  Line seen = line_of(row, self, marks, line);
  if (seen == Line::Tied) return false;
  if (seen == Line::Changing) return true;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno != ENOSYS) return true;  // ended meanwhile
  if (still_as_read(line)) {
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
    else ::kill(pid, SIGKILL);  // no pidfds (Linux before 5.3): its start was read just before
  }
  if (pidfd >= 0) ::close(pidfd);
  return true;
}

// Kills the processes of trees that run below no watcher, round after round
// while any is found: the user's own, or anyone's as root, whose trees' commands
// may run as other users. Init, or whichever subreaper took them, reaps them.
void sweep() {
  const rlim_t mark = tree_mark();
  if (mark == 0) return;
  const pid_t self = ::getpid();
  const bool any_owner = ::geteuid() == 0;
  ProcessRow own{};
  if (!read_process_row(self, own) || own.start == 0) return;
  const Marks marks{mark, any_owner ? 0 : own.start};
  std::vector<ProcessRow> line;
  const auto deadline = std::chrono::steady_clock::now() + kSweepLimit;
  do {
    DIR* proc = ::opendir("/proc");
    if (!proc) return;
    size_t found = 0;
    // Listed in the order of pids, a process started meanwhile with a higher one too.
    while (const dirent* entry = ::readdir(proc)) {
      char* end = nullptr;
      const long pid = std::strtol(entry->d_name, &end, 10);
      if (pid > 0 && *end == 0 && end_orphan(static_cast<pid_t>(pid), self, marks, any_owner, line)) ++found;
    }
    ::closedir(proc);
    if (!found) return;
    std::this_thread::sleep_for(kRoundPause);
  } while (std::chrono::steady_clock::now() < deadline);
}

// Kills each watcher told to end whose time is up and that has not ended: its
// end is then seen as any killed watcher's, and its tree ended by group and mark.
void kill_the_late(State& s) {
  std::lock_guard lock(s.mutex);
  const auto now = std::chrono::steady_clock::now();
  std::erase_if(s.told, [now](const auto& told) {
    if (told.second > now) return false;
    pollfd ended{told.first, POLLIN, 0};
    if (::poll(&ended, 1, 0) == 0) ::syscall(SYS_pidfd_send_signal, told.first, SIGKILL, nullptr, 0);
    ::close(told.first);
    return true;
  });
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
    int timeout = -1;
    {
      std::lock_guard lock(s.mutex);
      const auto now = std::chrono::steady_clock::now();
      for (const auto& [fd, due] : s.told) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
        left = left < 0 ? 0 : left;
        if (timeout < 0 || left < timeout) timeout = static_cast<int>(left);
      }
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0) continue;  // interrupted
    kill_the_late(s);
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

void kill_unless_ended(int pidfd, std::chrono::milliseconds grace) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.started) {
    ::close(pidfd);
    return;
  }
  s.told.emplace_back(pidfd, std::chrono::steady_clock::now() + grace);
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
