#include "platform/descriptor_limit.h"

#include <pthread.h>

namespace zemro::platform {

namespace {

// Read before main(), so before anything of the program could change it.
const rlim_t g_started = [] {
  rlimit limit{};
  return ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}();

}  // namespace

void restore_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == g_started) return;
  limit.rlim_cur = g_started < limit.rlim_max ? g_started : limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

void raise_descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  // Before the raise, so that no fork meanwhile hands a child the raised limit.
  if (::pthread_atfork(nullptr, nullptr, restore_descriptor_limit) != 0) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace zemro::platform
