#include "platform/ProcessHeap.h"

#include <malloc.h>

void ConfigureProcessHeap() {
  constexpr int kOwnMappingBytes = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kOwnMappingBytes);
}
