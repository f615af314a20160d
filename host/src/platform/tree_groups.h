#pragma once
// A cgroup v2 group of its own for each process tree (platform/process.h), where
// the program may make one: as root, or as an ordinary user inside the cgroup a
// desktop session delegated to them. The group holds the tree's watcher and all
// below it, whatever leaves the watcher's session or ancestry, and one write to
// its `cgroup.kill` ends all of it. Nothing a process of the tree sees changes
// but its line in /proc/<pid>/cgroup: no namespace, no other ids; so a process
// can also move itself to any other group its user may write to (root: any; a
// delegated user: any in the delegated subtree), and the tree mark ends what
// did (platform/orphans.h).
//
// A group's name holds the pid and start time of the program that made it, so
// the groups of a program that is gone, and whatever still runs in them, are
// found and ended at a later start (`sweep_left`). A pid alone would not do: it
// may belong to another process by then. Programs in other pid namespaces that
// share the hierarchy are not told apart; a container has a cgroup root of its own.
//
// `enter` is async-signal-safe: it runs in the fork that becomes the watcher.
#include <chrono>
#include <string>

namespace zemro::platform::tree_groups {

// Makes a new empty group below the program's own cgroup and answers its folder;
// empty when this system or user allows none (no cgroup v2 hierarchy, a kernel
// without `cgroup.kill`, or a cgroup this user may not write to).
std::string make();

// Moves the calling process into the group whose `cgroup.procs` is `procs` (a
// path made before the fork); 0 or the errno of the refusal, which comes when the
// user may not write to the program's own cgroup. Async-signal-safe.
int enter(const char* procs);

// Kills every process in `group` and in the groups below it, waits up to `limit`
// until none is left, and removes them all; false when something stayed (a
// process stuck in the kernel): the next start tries again. A group already gone
// counts as ended.
bool end(const std::string& group, std::chrono::milliseconds limit = std::chrono::seconds(5));

// Ends and removes the groups of this user's programs that are gone, wherever in
// the hierarchy they were made. Answers how many were found.
size_t sweep_left();

}  // namespace zemro::platform::tree_groups
