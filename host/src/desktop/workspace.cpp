#include "desktop/workspace.h"

#include "app/commands.h"

namespace zemro {

void workspace_media_scheme(shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
  shell::SchemeResponse res;
  res.status = 503;
  res.content_type = "text/plain; charset=utf-8";
  res.body = "unavailable";
  respond(std::move(res));
}

void bind_workspace_commands(CommandTable&) {}

}  // namespace zemro
