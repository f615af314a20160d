#pragma once
// What is left of a tree whose watcher was killed: once a watcher has ended, the
// program ends the tree's cgroup (platform/tree_groups.h) where it has one, and
// then kills every process that carries the tree mark (platform/process_tree.h)
// and runs below no watcher and not below the program: its user's, and as root
// anyone's, since a tree's command may move a process to another group its user
// may write to, and root's may start one as another user. Nothing else would:
// what is left holds the child's output open, so the run's reader would wait for
// it for ever.
// A command that kills the program and its watchers at once (`pkill -f` with the
// program's name) leaves such processes, and groups, with nobody to end them
// until the program starts again: it ends them then.
//
// What carries the mark belongs to a tree, and so does whatever runs below such
// a process, whatever its own limit: a process can lower its mark but not raise
// it (root can). A lower limit alone tells nothing, as the user may lower the
// limit of any process of their own, so a process of a tree that lowered its
// mark and runs below no marked process once its watcher is gone (having left
// the tree's group, or in a tree without one) is left: the mark tie's limit.
// A process whose main thread ended while another runs on is alive, with all it
// started.
// A watcher ties what runs below it only while it runs and carries no mark
// itself: a process may take its name, or run the program's own watch.
// A program's stop that its watcher does not take in moments (a process of the
// tree stopped it) kills the watcher, which ends its tree as above.
//
// Only the mark says who belongs to a tree. A tree's processes can leave its
// session and group, and daemonize so that nothing links them to the watcher once
// it is gone, so neither session nor ancestry can tell them from the programs the
// user opened, which may do the same. The program is no subreaper either: it
// would adopt what those programs leave behind too, and the kernel keeps no trace
// of which of its children it adopted, so it could neither kill them nor reap
// them without taking the exit status of its own children from GLib and the
// C library. So orphans of trees go to init, and so does what the user opened.
#include <sys/types.h>

#include <chrono>
#include <string>

namespace zemro::platform::orphans {

// Starts looking for the ends of watchers; the first call does it, later ones
// nothing.
void start();

// Lists a watcher. `ends` (a pidfd, taken over; -1 when there is none, and then
// the look comes when it is forgotten) tells when it ended and its tree may be
// left; `group` is the tree's cgroup, empty for a tree tied by its mark alone.
void add_watcher(pid_t pid, int ends, const std::string& group);

// Kills the watcher that `pidfd` (taken over) names unless it has ended within
// `grace` of now: a watcher that a process of its tree stopped (SIGSTOP) takes
// no word to end it. Its tree then ends as a killed watcher's does.
void kill_unless_ended(int pidfd, std::chrono::milliseconds grace);

// Unlists a watcher once it was reaped.
void forget_watcher(pid_t pid);

// At the program's start, on a thread of its own: ends the groups of programs
// that are gone, then the marked processes below no watcher. Returns at once.
void sweep_at_start();

}  // namespace zemro::platform::orphans
