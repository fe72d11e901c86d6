#pragma once
// prefer_huge_pages: advice for a large buffer about to be filled once, front to back.

#include <cstddef>

namespace feruna {

// Asks the kernel to back the whole 2 MiB pages inside `[data, data + size)` with huge pages
// before they are first written: a buffer of a hundred megabytes otherwise costs tens of
// thousands of page faults. Only advice; nothing changes where the kernel declines.
void prefer_huge_pages(const char* data, size_t size);

}  // namespace feruna
