#include "platform/heap.h"

#if __has_include(<malloc.h>)
#include <malloc.h>
#endif

namespace zemro::platform {

void keep_large_blocks_mapped() {
#if defined(M_MMAP_THRESHOLD)
  // Setting it at all stops glibc from moving it, and from moving the trim threshold with it.
  ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

}  // namespace zemro::platform
