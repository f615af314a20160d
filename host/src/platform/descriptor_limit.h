#pragma once
// The soft limit on open descriptors. The program raises its own to the hard
// limit (the tool endpoint's connections, the agents' pipes and open files share
// it), while every process it starts gets the soft limit the program started
// with, as one started from the desktop would: a program may rely on it (select()
// takes no descriptor past 1,023), and it is what that program hands on in turn.
#include <sys/resource.h>

namespace zemro::platform {

// Raises the program's soft limit to its hard one, and from then on has each fork
// of the program (GLib's launches, the C library's) set the child's back to what
// the program started with. The program's raw clones and spawns set it themselves
// (`restore_descriptor_limit`). Call once.
void raise_descriptor_limit();

// Sets the calling process's soft limit back to the one the program started
// with, or to the hard limit where that is lower now. Async-signal-safe: for a
// child between its fork and its exec, or for a program about to hand over to
// another that it starts.
void restore_descriptor_limit();

}  // namespace zemro::platform
