#include <cstdio>
#include <cstdlib>

#include "app/startup.h"

int main(int argc, char** argv) {
  int code = zemro::program_main(argc, argv);
  std::fflush(nullptr);
  // Leave without running destructors: worker threads may still be blocked in
  // work that has no reason to finish once the program ends.
  std::_Exit(code);
}
