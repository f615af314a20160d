#pragma once
// Pending browser sign-ins. The listener itself comes with the sign-in module.
#include <mutex>

namespace zemro {

struct OAuth {
  std::mutex mutex;
};

}  // namespace zemro
