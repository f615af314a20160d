#include "desktop/workspace.h"

namespace zemro {

void workspace_media_scheme(shell::App&, shell::SchemeRequest, shell::SchemeResponder respond) {
  shell::SchemeResponse res;
  res.status = 503;
  res.content_type = "text/plain; charset=utf-8";
  res.body = "unavailable";
  respond(std::move(res));
}

}  // namespace zemro
