#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  // A watcher of an agent's process group (platform/process.h) is this executable
  // started again: it must not become the program.
  if (argc == 3 && std::strcmp(argv[1], zemro::platform::kGroupWatcherFlag) == 0) {
    return zemro::platform::run_group_watcher(argv[2]);
  }
  zemro::platform::set_group_watcher_program("/proc/self/exe");
  int code = zemro::program_main(argc, argv);
  std::fflush(nullptr);
  // Leave without running destructors: worker threads may still be blocked in
  // work that has no reason to finish once the program ends.
  std::_Exit(code);
}
