#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/startup.h"
#include "platform/heap.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  zemro::platform::keep_large_blocks_mapped();
  // The watcher of an agent's process tree (platform/process.h) is this
  // executable started again: it must not become the program.
  if (argc >= 3 && std::strcmp(argv[1], zemro::platform::kTreeWatcherFlag) == 0) {
    return zemro::platform::run_tree_watcher(argv + 2);
  }
  zemro::platform::set_tree_watcher_program("/proc/self/exe");
  int code = zemro::program_main(argc, argv);
  std::fflush(nullptr);
  // Leave without running destructors: worker threads may still be blocked in
  // work that has no reason to finish once the program ends.
  std::_Exit(code);
}
