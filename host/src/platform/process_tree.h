#pragma once
// The tree watcher: the process each child of platform/process.h runs under.
// It is the child's parent and a child subreaper, so whatever the child starts,
// and whatever those start, stays below it even when a parent in between ends
// or a process moves to another group or session. It ends that whole tree when
// the program asks (SIGTERM), when the program is gone (its lifeline pipe
// reaches end of file, or the death signal arrives), and when the child itself
// ends; then it exits as the child did. Every process of the tree carries a mark
// (`tree_mark`), by which the program finds what is left of a tree whose watcher
// was killed where the tree has no cgroup of its own to end it
// (platform/orphans.h, platform/tree_groups.h).
//
// Everything here is async-signal-safe, so the watch also runs in a plain fork
// of the program when the watcher executable cannot be started. Forks are raw
// clone calls: the caller may itself be a raw clone of a threaded program, whose
// C library locks nobody would release.
#include <sys/resource.h>
#include <sys/types.h>

#include <cstddef>

namespace zemro::platform {

// The name the watcher goes by in the process table: not the program's, so a
// command that ends the program by name leaves the watcher to end the tree.
inline constexpr const char* kTreeWatcherName = "agent-watch";

// One row of the system's process table.
struct ProcessRow {
  pid_t pid;
  pid_t parent;
  unsigned long long start;  // clock ticks since boot: with the pid, names this process and no later one; 0: unread
  bool watcher;              // goes by kTreeWatcherName
  bool ended;                // a zombie, waiting to be reaped; not one whose main thread alone ended
  bool stopped = false;      // stopped by a signal or a tracer: it acts on nothing until it goes on
};

// The mark every process of a tree carries, set on the child before its exec and
// inherited by all it starts, across exec, setsid and the end of its parents: a
// hard limit on file locks, which no kernel since 2.4 enforces, so it changes
// nothing for the tree, and which an ordinary user can lower but never raise. It
// is a value no one sets by chance, below the program's own limit, so the
// program's own children and what they start never carry it, not even when the
// program itself runs in another program's tree. 0: the program's own limit is 0
// and no mark is left.
rlim_t tree_mark();

// Reads the hard file-lock limit of process `pid` into `hard`; false where its
// limits cannot be read (it ended). A process of a tree carries `tree_mark()` or,
// having lowered it, less: an ordinary user cannot raise it again.
bool read_lock_limit(pid_t pid, rlim_t& hard);

// A fork by a raw clone call (SIGCHLD to the parent, no C library bookkeeping);
// `flags` adds clone flags. Answers as fork does, with errno on failure.
pid_t clone_process(int flags);

// Reads up to `max` rows of the process table from /proc; answers how many.
size_t read_process_table(ProcessRow* rows, size_t max);

// Reads the row of process `pid`; false once it is gone.
bool read_process_row(pid_t pid, ProcessRow& row);

// Writes to `out` (up to `max`) the processes of `rows` below `root`, children
// before their own children; answers how many.
size_t descendants_of(const ProcessRow* rows, size_t count, pid_t root, pid_t* out, size_t max);

// The watch itself, in a process whose descriptor `lifeline` is the program's
// pipe and `report` the start report (the child's exec errno, or its closing),
// with SIGTERM and SIGCHLD blocked and the child's pipes as 0, 1 and 2. Starts
// `argv` with `envp` and never returns.
[[noreturn]] void watch_tree(char* const* argv, char* const* envp, int lifeline, int report);

}  // namespace zemro::platform
