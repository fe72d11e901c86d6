#include "base/trimmed_mapping.h"

#include <sys/mman.h>

#include <chrono>
#include <memory>
#include <system_error>

namespace feruna {

namespace {

// A reader that faults pages in as fast as the page cache allows maps some megabytes
// between two trims; trimming more often makes readers fault the same pages in again, and
// each trim interrupts every thread that has the map (a TLB flush).
constexpr std::chrono::milliseconds kTrimInterval{5};

}  // namespace

Result<std::unique_ptr<TrimmedMapping>, SystemError> TrimmedMapping::map(int fd, size_t length) {
  FERUNA_TRY(MappedFile file, MappedFile::map(fd, length));
  return std::make_unique<TrimmedMapping>(std::move(file));
}

TrimmedMapping::TrimmedMapping(MappedFile file) : file_(std::move(file)) {
  try {
    trimmer_ = std::thread([this] { trim_until_stopped(); });
  } catch (const std::system_error&) {
    // At the thread limit the map stays whole: more resident memory, the same bytes.
  }
}

TrimmedMapping::~TrimmedMapping() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_one();
  if (trimmer_.joinable()) trimmer_.join();
}

void TrimmedMapping::trim_until_stopped() {
  const std::string_view mapped = file_.bytes();
  if (mapped.empty()) return;
  // madvise wants a mutable pointer; the map is read-only and dropping changes no byte.
  void* start = const_cast<char*>(mapped.data());
  std::unique_lock lock(mutex_);
  while (!stop_requested_.wait_for(lock, kTrimInterval, [this] { return stopping_; })) {
    ::madvise(start, mapped.size(), MADV_DONTNEED);
  }
}

}  // namespace feruna
