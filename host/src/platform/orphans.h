#pragma once
// What is left of a tree whose watcher was killed, where the tree has no process
// namespace of its own (platform/process.h) to end it: once such a watcher has
// ended, the program kills every process of its user that carries the tree mark
// (platform/process_tree.h) and runs below no watcher and not below the program.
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

namespace zemro::platform::orphans {

// Starts looking for the ends of watchers; the first call does it, later ones
// nothing.
void start();

// Lists a watcher without a namespace. `ends` (a pidfd, taken over; -1 when there
// is none, and then the look comes when it is forgotten) tells when it ended and
// its tree may be left.
void add_watcher(pid_t pid, int ends);

// Unlists a watcher once it was reaped.
void forget_watcher(pid_t pid);

}  // namespace zemro::platform::orphans
