#include "desktop/opened.h"

#include "lib/commands.h"

namespace zemro {

void push_opened(Opened& opened, const std::string& path) {
  std::lock_guard lock(opened.mutex);
  opened.queue.push_back(path);
}

void bind_opened_commands(CommandTable&) {}

}  // namespace zemro
