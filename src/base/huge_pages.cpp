/*
 * Works out the aligned span inside the buffer and advises it only when that span holds at least
 * one huge page.
 */
#include "base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace feruna {

void prefer_huge_pages(const char* data, size_t size) {
  constexpr uintptr_t kHugePage = 2u << 20;
  // The start is rounded up and the end rounded down, so data at 0x1000 with size 4 MiB gives
  // 0x200000 to 0x400000, which is one page.
  const auto begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const auto end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace feruna
