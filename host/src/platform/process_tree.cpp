#include "platform/process_tree.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace zemro::platform {

namespace {

// Rows read per look at the process table; a machine with more processes is
// looked at again on the next round, and the watcher loops until none is left.
constexpr size_t kTableRows = 16384;

struct DirEntry64 {
  uint64_t ino;
  int64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];
};

// A decimal pid, or 0 for any other name.
pid_t parse_pid(const char* s) {
  long value = 0;
  if (!*s) return 0;
  for (; *s; ++s) {
    if (*s < '0' || *s > '9' || value > INT_MAX / 10) return 0;
    value = value * 10 + (*s - '0');
  }
  return static_cast<pid_t>(value);
}

// Opens /proc/<name><file> below the descriptor `proc` of /proc.
int open_in(int proc, const char* name, const char* file) {
  char path[48];
  size_t n = 0;
  for (const char* s = name; *s && n < 16; ++s) path[n++] = *s;
  for (const char* s = file; *s && n < sizeof path - 1; ++s) path[n++] = *s;
  path[n] = 0;
  return ::openat(proc, path, O_RDONLY | O_CLOEXEC);
}

// The decimal digits of `pid`.
void pid_name(pid_t pid, char (&name)[12]) {
  char digits[12];
  size_t d = 0;
  for (long v = pid; v > 0 && d < sizeof digits - 1; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  size_t n = 0;
  while (d) name[n++] = digits[--d];
  name[n] = 0;
}

// Whether the process of /proc/<name> still has a live thread although its
// state reads "Z": its main thread ended (pthread_exit) while another runs on,
// and the process, its children and its limits stay until the last one ends.
// Its task folder then lists another thread beside the first; that of an ended
// process, the first alone (one whose threads are being ended at its exit
// counts as alive for those moments).
bool has_live_threads(int proc, const char* name) {
  int fd = open_in(proc, name, "/task");
  if (fd < 0) return false;
  alignas(8) char buf[1024];
  size_t threads = 0;
  for (long n; threads < 2 && (n = ::syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;) {
    for (long at = 0; at < n && threads < 2;) {
      const auto* entry = reinterpret_cast<const DirEntry64*>(buf + at);
      at += entry->reclen;
      if (parse_pid(entry->name) > 0) ++threads;
    }
  }
  ::close(fd);
  return threads > 1;
}

// The state, parent, start and name in /proc/<name>/stat: "pid (comm) S ppid
// ...", where comm may hold anything but is at most 15 bytes, so the last ")" in
// the first bytes ends it; the start is the 22nd field, within the first 512
// bytes whatever the fields before it hold.
bool read_row(int proc, const char* name, ProcessRow& row) {
  int fd = open_in(proc, name, "/stat");
  if (fd < 0) return false;
  char buf[512];
  ssize_t got;
  do got = ::read(fd, buf, sizeof buf - 1);
  while (got < 0 && errno == EINTR);
  ::close(fd);
  if (got <= 0) return false;
  ssize_t open_paren = -1, close_paren = -1;
  for (ssize_t i = 0; i < got; ++i) {
    if (buf[i] == '(' && open_paren < 0) open_paren = i;
    if (buf[i] == ')') close_paren = i;
  }
  // ") S " then the parent.
  ssize_t at = close_paren + 4;
  if (open_paren < 0 || close_paren < open_paren || at >= got || buf[at] < '0' || buf[at] > '9') return false;
  long parent = 0;
  for (; at < got && buf[at] >= '0' && buf[at] <= '9'; ++at) parent = parent * 10 + (buf[at] - '0');
  row.parent = static_cast<pid_t>(parent);
  row.ended = buf[close_paren + 2] == 'Z' && !has_live_threads(proc, name);
  row.stopped = buf[close_paren + 2] == 'T' || buf[close_paren + 2] == 't';
  // Past fields 5 to 21, to the space before the 22nd: the start, which a space
  // ends (a field the buffer cut is none).
  for (int field = 5; field < 22 && at < got && buf[at] == ' '; ++field) {
    do ++at;
    while (at < got && buf[at] != ' ');
  }
  unsigned long long start = 0;
  ssize_t digits = 0;
  if (at < got && buf[at] == ' ') {
    for (++at; at < got && buf[at] >= '0' && buf[at] <= '9'; ++at, ++digits) start = start * 10 + (buf[at] - '0');
  }
  row.start = digits > 0 && at < got && buf[at] == ' ' ? start : 0;
  const char* watcher = kTreeWatcherName;
  ssize_t i = open_paren + 1;
  while (i < close_paren && *watcher && buf[i] == *watcher) ++i, ++watcher;
  row.watcher = i == close_paren && !*watcher;
  return true;
}

// A decimal number; at most 20 digits are read.
rlim_t decimal(const char* s) {
  rlim_t value = 0;
  for (int i = 0; i < 20 && *s >= '0' && *s <= '9'; ++i, ++s) value = value * 10 + static_cast<rlim_t>(*s - '0');
  return value;
}

bool listed(const pid_t* list, size_t count, pid_t pid) {
  for (size_t i = 0; i < count; ++i) {
    if (list[i] == pid) return true;
  }
  return false;
}

void report_errno(int fd, int error) {
  ssize_t ignored = ::write(fd, &error, sizeof error);
  (void)ignored;
}

// Exits as the child did: its code, or its signal raised on the watcher.
[[noreturn]] void exit_as(bool ended, int status) {
  if (ended && WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  if (ended && WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    ::prctl(PR_SET_DUMPABLE, 0);  // the child's crash is no crash of the watcher's
    ::signal(sig, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, sig);
    ::sigprocmask(SIG_UNBLOCK, &one, nullptr);
    ::kill(::getpid(), sig);
    ::_exit(128 + sig);
  }
  ::_exit(127);
}

struct Watch {
  pid_t self;
  pid_t child;
  int signals;  // signalfd of SIGTERM and SIGCHLD; -1 when there is none
  int lifeline;
  sigset_t watched;
  bool ended = false;
  int status = 0;
  bool stop = false;

  // Reaps every ended child, the watched one's status kept; false once no child is left.
  bool reap() {
    for (;;) {
      int st = 0;
      pid_t p = ::waitpid(-1, &st, WNOHANG);
      if (p == child) {
        ended = true;
        status = st;
      }
      if (p > 0) continue;
      if (p < 0 && errno == EINTR) continue;
      return p == 0;
    }
  }

  // Takes the signals that came: SIGTERM asks for the end.
  void take_signals() {
    if (signals >= 0) {
      signalfd_siginfo info[8];
      for (;;) {
        ssize_t n = ::read(signals, info, sizeof info);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (size_t i = 0; i < static_cast<size_t>(n) / sizeof info[0]; ++i) stop = stop || info[i].ssi_signo == SIGTERM;
        if (static_cast<size_t>(n) < sizeof info) break;
      }
      return;
    }
    timespec none{0, 0};
    for (int sig; (sig = ::sigtimedwait(&watched, nullptr, &none)) > 0;) stop = stop || sig == SIGTERM;
  }

  // Waits up to `ms` (-1: without end) for a signal, and for the lifeline while
  // the program is there.
  void wait(int ms) {
    bool line = !stop;
    pollfd p[2] = {{signals, POLLIN, 0}, {line ? lifeline : -1, POLLIN, 0}};
    if (signals < 0) ms = ms < 0 || ms > 100 ? 100 : ms;  // no signal descriptor: look again soon
    if (::poll(p, 2, ms) > 0 && p[1].revents) {
      char byte;
      ssize_t got = ::read(lifeline, &byte, 1);
      if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) stop = true;  // the program is gone
    }
    take_signals();
  }

  // Kills the direct children until none is left: each one killed hands its own
  // children to this subreaper, which kills them in the next round. Only this
  // process reaps its children, so none of their pids can have been reused.
  void end_tree() {
    static ProcessRow rows[kTableRows];
    for (;;) {
      size_t count = read_process_table(rows, kTableRows);
      for (size_t i = 0; i < count; ++i) {
        if (rows[i].parent == self) ::kill(rows[i].pid, SIGKILL);
      }
      if (!reap()) return;
      wait(20);
    }
  }
};

}  // namespace

size_t read_process_table(ProcessRow* rows, size_t max) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return 0;
  size_t count = 0;
  alignas(8) char buf[4096];
  for (;;) {
    long n = ::syscall(SYS_getdents64, proc, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const DirEntry64*>(buf + at);
      at += entry->reclen;
      ProcessRow row{parse_pid(entry->name), 0, 0, false, false};
      if (row.pid > 0 && count < max && read_row(proc, entry->name, row)) rows[count++] = row;
    }
  }
  ::close(proc);
  return count;
}

bool read_process_row(pid_t pid, ProcessRow& row) {
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  char name[12];
  pid_name(pid, name);
  row = ProcessRow{pid, 0, 0, false, false};
  bool read = pid > 0 && read_row(proc, name, row);
  ::close(proc);
  return read;
}

rlim_t tree_mark() {
  // "zemro" in ASCII: no limit anyone sets by chance.
  constexpr rlim_t kMark = 0x7a656d726f;
  rlimit own{};
  if (::getrlimit(RLIMIT_LOCKS, &own) != 0 || own.rlim_max == 0) return 0;
  return own.rlim_max == RLIM_INFINITY || own.rlim_max > kMark ? kMark : own.rlim_max - 1;
}

bool read_lock_limit(pid_t pid, rlim_t& hard) {
  // /proc/<pid>/limits is readable whoever the process runs as, also where it
  // took on another group (a set-group-id program) or forbade tracing itself.
  int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return false;
  char name[12];
  pid_name(pid, name);
  int fd = open_in(proc, name, "/limits");
  ::close(proc);
  if (fd < 0) return false;
  char buf[4096];
  size_t got = 0;
  for (ssize_t r; got < sizeof buf - 1 && (r = ::read(fd, buf + got, sizeof buf - 1 - got)) != 0;) {
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  buf[got] = 0;
  // "Max file locks   <soft>   <hard>   locks"
  const char* line = std::strstr(buf, "\nMax file locks ");
  if (!line) return false;
  const char* at = line + 16;
  while (*at == ' ') ++at;  // the soft limit
  while (*at && *at != ' ') ++at;
  while (*at == ' ') ++at;  // the hard limit
  if (std::strncmp(at, "unlimited ", 10) == 0) {
    hard = RLIM_INFINITY;
    return true;
  }
  if (*at < '0' || *at > '9') return false;
  hard = decimal(at);
  return true;
}

size_t descendants_of(const ProcessRow* rows, size_t count, pid_t root, pid_t* out, size_t max) {
  size_t found = 0;
  for (bool grew = true; grew;) {
    grew = false;
    for (size_t i = 0; i < count && found < max; ++i) {
      const ProcessRow& row = rows[i];
      if (row.pid == root || listed(out, found, row.pid)) continue;
      if (row.parent == root || listed(out, found, row.parent)) {
        out[found++] = row.pid;
        grew = true;
      }
    }
  }
  return found;
}

pid_t clone_process(int flags) {
  long pid = ::syscall(SYS_clone, static_cast<unsigned long>(flags) | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  return static_cast<pid_t>(pid);
}

void watch_tree(char* const* argv, char* const* envp, int lifeline, int report) {
  Watch w{::getpid(), -1, -1, lifeline, {}};
  ::prctl(PR_SET_NAME, kTreeWatcherName);
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigemptyset(&w.watched);
  sigaddset(&w.watched, SIGTERM);
  sigaddset(&w.watched, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &w.watched, nullptr);
  w.signals = ::signalfd(-1, &w.watched, SFD_CLOEXEC | SFD_NONBLOCK);
  ::fcntl(report, F_SETFD, FD_CLOEXEC);  // closed by the child's exec: the start went well
  rlimit marked{};
  ::getrlimit(RLIMIT_LOCKS, &marked);
  marked.rlim_max = tree_mark();
  if (marked.rlim_cur > marked.rlim_max) marked.rlim_cur = marked.rlim_max;

  w.child = clone_process(0);
  if (w.child == 0) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != w.self) ::_exit(127);  // the watcher ended before the line above
    if (marked.rlim_max != 0) ::setrlimit(RLIMIT_LOCKS, &marked);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
    }
    ::close(lifeline);
    if (w.signals >= 0) ::close(w.signals);
    ::execve(argv[0], argv, envp);
    report_errno(report, errno);
    ::_exit(127);
  }
  if (w.child < 0) {
    report_errno(report, errno);
    ::_exit(127);
  }
  ::setpgid(w.child, w.child);  // both sides set it, so nothing races the child
  ::close(report);
  // The child's pipes are the child's: their ends close when it and its tree end.
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  for (int fd = 0; fd < 3 && null >= 0; ++fd) ::dup2(null, fd);
  if (null > 2) ::close(null);

  while (!w.stop && !w.ended) {
    w.wait(-1);
    w.reap();
  }
  w.end_tree();
  exit_as(w.ended, w.status);
}

}  // namespace zemro::platform
