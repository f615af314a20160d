#pragma once
// Workspace state shared with the window layer: the last drop and staged attachments.
#include <mutex>
#include <string>
#include <vector>

#include "shell/app.h"

namespace zemro {

struct Drops {
  std::mutex mutex;
  std::vector<std::string> paths;
};

struct Pending {
  std::mutex mutex;
};

// Handler of the "workspace-media" scheme.
void workspace_media_scheme(shell::App& app, shell::SchemeRequest request, shell::SchemeResponder respond);

}  // namespace zemro
