#include "base/trimmed_mapping.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace feruna {

Result<std::unique_ptr<TrimmedMapping>, SystemError> TrimmedMapping::map(int fd, size_t length) {
  FERUNA_TRY(MappedFile file, MappedFile::map(fd, length));
  return std::make_unique<TrimmedMapping>(std::move(file));
}

void TrimmedMapping::passed(const char* position) {
  const std::string_view mapped = file_.bytes();
  const auto start = reinterpret_cast<uintptr_t>(mapped.data());
  const auto at = reinterpret_cast<uintptr_t>(position);
  if (mapped.empty() || at < start || at - start > mapped.size()) return;
  static const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  const size_t offset = at - start;
  const size_t page_start = offset - offset % page;
  const std::lock_guard lock(mutex_);
  if (offset == mapped.size()) {
    // Through with the file: what earlier passes left mapped goes too.
    drop(0, mapped.size());
    dropped_to_ = reported_ = mapped.size();
  } else if (page_start < dropped_to_) {
    // A new pass: what the last one still holds goes now, not when this one gets there.
    const size_t held_end = std::min((reported_ + page - 1) / page * page, mapped.size());
    if (held_end > dropped_to_) drop(dropped_to_, held_end - dropped_to_);
    dropped_to_ = page_start;
    reported_ = offset;
  } else {
    reported_ = std::max(reported_, offset);
    if (page_start - dropped_to_ >= kTrimStep) {
      drop(dropped_to_, page_start - dropped_to_);
      dropped_to_ = page_start;
    }
  }
}

void TrimmedMapping::drop(size_t offset, size_t length) {
  // MADV_DONTNEED only unmaps: the pages stay in the page cache, and the map is read-only,
  // so no byte changes (madvise just wants a mutable pointer).
  ::madvise(const_cast<char*>(file_.bytes().data()) + offset, length, MADV_DONTNEED);
}

}  // namespace feruna
