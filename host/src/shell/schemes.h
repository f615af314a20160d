#pragma once
// The web context's URI schemes: the program's pages from the embedded build
// (any other path is the boot page of the single-page app), commands from those
// pages on the command scheme, and the custom schemes the program added, whose
// handlers run on the task pool. Every request is answered exactly once.
#include "shell/app.h"

namespace shell {

// Registers every scheme on the app's web context, each secure and CORS-enabled.
void register_schemes(App& app);

}  // namespace shell
