#pragma once
// The program as the fallback subreaper. Where a child's tree gets no process
// namespace of its own (platform/process.h), the program makes itself a child
// subreaper, so the processes of a tree whose watcher was killed come to it
// instead of to init, and it ends them once such a watcher has ended.
//
// Whose child is whose: the watchers are listed here from their fork until they
// are reaped; everything else the program starts (web processes, opened
// programs, a restart) stays in the program's session, and the C library and
// GLib wait for those by their pids. A watcher leads a session of its own and no
// process can join another session, so a child of the program that is neither
// listed nor in its session came from a tree: nobody waits for it, and it is
// killed and reaped here, and so are the children it hands over as it dies.
// What the program adopts from its own session (a program an opener started and
// left) is left alone.
#include <sys/types.h>

#include <mutex>

namespace zemro::platform::orphans {

// Makes the program a child subreaper and starts ending what it adopts; the
// first call does it, later ones nothing.
void adopt();

// Held from before a watcher's fork until it is listed, so that no sweep in
// between takes the new child for an orphan.
std::unique_lock<std::mutex> hold();

// Lists a watcher (under `hold`). For one without a namespace, `ends` (a pidfd,
// taken over; -1 when there is none, and then the program looks every second)
// tells when it ended and its tree may have come to the program.
void add_watcher(pid_t pid, int ends, bool without_namespace);

// Unlists a watcher once it was reaped.
void forget_watcher(pid_t pid);

}  // namespace zemro::platform::orphans
