#include "platform/orphans.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/process_tree.h"
#include "platform/tree_groups.h"

namespace zemro::platform::orphans {

namespace {

// A sweep goes round while it finds anything, 10 ms apart, and ends after 3
// rounds in a row found nothing: each round kills what was started in the last
// one, and a process that forks and ends at once is met again in the next, or
// ended before it was read (which no round counts); one that cannot die (stuck in
// the kernel) stops the sweep after 5 s until the next watcher ends.
constexpr auto kSweepLimit = std::chrono::seconds(5);
constexpr auto kRoundPause = std::chrono::milliseconds(10);
constexpr int kQuietRounds = 3;
// Deeper lines of parents than this are left unread.
constexpr size_t kDeepestLine = 4096;
// Rows of the process table read first; more where the machine has more.
constexpr size_t kTableRows = 4096;
// Processes of one orphaned tree a round stops and kills at most: each is held
// by a descriptor meanwhile. What it leaves of a larger one, the next round meets.
constexpr size_t kMostHeld = 1024;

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

bool owned_by_us(pid_t pid) {
  struct stat st{};
  std::string path = "/proc/" + std::to_string(pid);
  return ::stat(path.c_str(), &st) == 0 && st.st_uid == ::geteuid();
}

// Who belongs to a tree, told so that nothing else is ever signalled: a process
// that carries the mark exactly, and whatever runs below one. A process of the
// tree may lower its mark (a hard limit can be lowered but, without root's
// privilege, never raised again), and so may the user on processes of their own
// at any time, so a lower limit alone tells nothing; below a marked process it
// is the tree's all the same, and so is one that runs the program's own watch
// (which marks its child one below its own). While anything may go by a
// watcher's name, a program's watcher carries no mark, and one that is stopped
// ends nothing.
struct Marks {
  rlim_t mark;

  // Whether process `pid` carries the mark and is the user's (anyone's: `any_owner`).
  bool marked(pid_t pid, bool any_owner) const {
    rlim_t hard = 0;
    return read_lock_limit(pid, hard) && hard == mark && (any_owner || owned_by_us(pid));
  }

  // Whether the process of `row` is a program's watcher that still watches.
  bool watches(const ProcessRow& row) const {
    rlim_t hard = 0;
    return row.watcher && !row.stopped && !row.ended && read_lock_limit(row.pid, hard) && hard > mark;
  }
};

// Tied below a watcher or the program; an orphan; changing where a parent ended
// while it was read; unknown where a parent it still names cannot be read, or
// the line runs too deep: left, so that no line holds the sweep for good.
enum class Line { Tied, Orphan, Changing, Unknown };

// Reads the line of parents of `row` up to a watcher, this program or the top,
// into `line` (`row` first).
Line line_of(const ProcessRow& row, pid_t self, const Marks& marks, std::vector<ProcessRow>& line) {
  line.assign(1, row);
  while (line.size() < kDeepestLine) {
    const pid_t parent = line.back().parent;
    if (parent == 0) return Line::Orphan;  // past init, or a process of another namespace's making
    if (parent == self) return Line::Tied;
    ProcessRow up{};
    if (!read_process_row(parent, up) || up.ended) {
      // A process is handed on before its parent ends, so one that still names
      // that parent does so only where the parent is hidden from this user.
      ProcessRow again{};
      const ProcessRow& last = line.back();
      const bool named = read_process_row(last.pid, again) && again.start == last.start && again.parent == parent;
      return named ? Line::Unknown : Line::Changing;
    }
    if (marks.watches(up)) return Line::Tied;
    line.push_back(up);
  }
  return Line::Unknown;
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

// A process of a tree stopped on its way to its end, and the pidfd that names it
// for good (-1 without pidfds, Linux before 5.3: the pid, read just before).
struct Held {
  pid_t pid;
  int pidfd;
};

// Stops the first process of `line` once each process of the line is still the
// one read: a line read after the pidfd that is the one first read says the
// pidfd names the process that was read, which held the pid all along. Answers
// whether it did, with `held` naming it.
bool stop_as_read(const std::vector<ProcessRow>& line, Held& held) {
  const pid_t pid = line.front().pid;
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0 && errno != ENOSYS) return false;  // ended meanwhile
  if (still_as_read(line)) {
    held = Held{pid, pidfd};
    if (pidfd >= 0) ::syscall(SYS_pidfd_send_signal, pidfd, SIGSTOP, nullptr, 0);
    else ::kill(pid, SIGSTOP);
    return true;
  }
  if (pidfd >= 0) ::close(pidfd);
  return false;
}

// Kills what was held, the last held first.
void end_held(std::vector<Held>& held) {
  for (auto it = held.rbegin(); it != held.rend(); ++it) {
    if (it->pidfd >= 0) {
      ::syscall(SYS_pidfd_send_signal, it->pidfd, SIGKILL, nullptr, 0);
      ::close(it->pidfd);
    } else {
      ::kill(it->pid, SIGKILL);
    }
  }
  held.clear();
}

// The process table as read once a process was stopped, to tell who runs below it.
struct Table {
  std::vector<ProcessRow> rows;
  std::unordered_multimap<pid_t, size_t> children;  // parent → its rows

  void read() {
    rows.resize(kTableRows);
    for (;;) {
      const size_t count = read_process_table(rows.data(), rows.size());
      if (count < rows.size()) {
        rows.resize(count);
        break;
      }
      rows.resize(count * 2);  // every row filled: some may have been left out
    }
    children.clear();
    for (size_t i = 0; i < rows.size(); ++i) children.emplace(rows[i].parent, i);
  }

  // The processes the table has below process `top`, each before those below it.
  std::vector<ProcessRow> below(pid_t top) const {
    std::vector<ProcessRow> found;
    // Each process once: a table read while pids were reused may show a loop.
    std::set<pid_t> seen = {top};
    for (size_t next = 0; next <= found.size(); ++next) {
      auto [from, to] = children.equal_range(next == 0 ? top : found[next - 1].pid);
      for (auto it = from; it != to; ++it) {
        if (seen.insert(rows[it->second].pid).second) found.push_back(rows[it->second]);
      }
    }
    return found;
  }
};

// Ends the orphaned tree around process `pid` if it belongs to a tree, is the
// user's (or root's to end) and runs below no watcher. Answers whether to look
// again (it was ended, or it ended or its line changed meanwhile). Its line of
// parents may hold processes of the tree too, and each process below the topmost
// of those is the tree's whatever its limit: once the process above it is gone
// it is handed on to init, where nothing ties one that lowered its mark to the
// tree any more. So that topmost process is stopped first, then what a table
// read after it has below it, each before those below that, and again until a
// table shows nothing new (none can start, end or hand on a process once
// stopped, nor be made to by the end of another below it); then all are killed,
// the last stopped first. Each is met in moments, so that one forking and ending
// in turn is met alive.
bool end_orphan(pid_t pid, pid_t self, const Marks& marks, bool any_owner, Table& table,
                std::vector<ProcessRow>& line) {
  ProcessRow row{};
  if (pid == self || !read_process_row(pid, row) || row.ended || row.start == 0) return false;
  if (!marks.marked(pid, any_owner)) return false;
  Line seen = line_of(row, self, marks, line);
  if (seen == Line::Tied || seen == Line::Unknown) return false;
  if (seen == Line::Changing) return true;
  size_t top = line.size() - 1;
  while (top > 0 && !marks.marked(line[top].pid, any_owner)) --top;
  line.erase(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(top));
  std::vector<Held> held;
  std::set<pid_t> seen_below;
  Held one{};
  if (stop_as_read(line, one)) held.push_back(one);
  for (bool grew = true; grew && held.size() < kMostHeld;) {
    grew = false;
    table.read();
    for (const auto& below : table.below(line.front().pid)) {
      if (held.size() >= kMostHeld) break;
      if (below.pid == self || below.ended || seen_below.count(below.pid)) continue;
      if (!(any_owner || owned_by_us(below.pid)) || !stop_as_read({below}, one)) continue;
      held.push_back(one);
      seen_below.insert(below.pid);
      grew = true;
    }
  }
  end_held(held);
  return true;
}

// A number the kernel keeps in /proc/sys/kernel, or `otherwise`.
long kernel_number(const char* name, long otherwise) {
  std::ifstream in(std::string("/proc/sys/kernel/") + name);
  long value = 0;
  return in >> value && value > 0 ? value : otherwise;
}

// Lists the pids of /proc into `pids`, the last given out first and then back
// in the order the kernel gives them out, round past the highest: a process that
// forks and ends at once lives a moment, and a round that met the machine's
// other processes first would read it only once it had ended, and its successor
// not at all. False where /proc cannot be read.
bool list_newest_first(std::vector<pid_t>& pids) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  pids.clear();
  while (const dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (pid > 0 && *end == 0) pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  const long last = kernel_number("ns_last_pid", 0);
  const long top = std::max(kernel_number("pid_max", 4194304), last + 1);
  std::sort(pids.begin(), pids.end(), [last, top](pid_t a, pid_t b) {
    return (last - a + top) % top < (last - b + top) % top;
  });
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
  const Marks marks{mark};
  Table table;
  std::vector<ProcessRow> line;
  const auto deadline = std::chrono::steady_clock::now() + kSweepLimit;
  std::vector<pid_t> pids;
  for (int quiet = 0; quiet < kQuietRounds && std::chrono::steady_clock::now() < deadline;) {
    if (!list_newest_first(pids)) return;
    size_t found = 0;
    for (pid_t pid : pids) {
      if (end_orphan(pid, self, marks, any_owner, table, line)) ++found;
    }
    quiet = found ? 0 : quiet + 1;
    std::this_thread::sleep_for(kRoundPause);
  }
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
