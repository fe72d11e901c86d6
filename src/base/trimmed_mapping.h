#pragma once
// TrimmedMapping: a whole file mapped read-only whose resident pages are dropped behind its
// reader as the reader reports its progress. A file's mapped pages count in the process's
// resident memory even though they are only the page cache's; readers that walk a large file
// through a view (ZIP checks, derivation, copying it elsewhere) would otherwise hold the whole
// file resident by the end. The data stays correct: a dropped page is mapped again from the
// page cache when next read, so a reader that jumps back, or never reports, reads the same
// bytes.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/mapped_file.h"
#include "base/read_progress.h"
#include "base/result.h"
#include "base/system_error.h"

namespace feruna {

class TrimmedMapping final : public ReadProgress {
 public:
  // Pages are dropped once the reader is at least this far past the last drop: each drop is
  // a system call that interrupts every thread using the map (a TLB flush), so a reader holds
  // up to this much beyond what it reads at the time.
  static constexpr size_t kTrimStep = 2u << 20;

  // Maps the `length` bytes from the start of `fd` (which stays the caller's); the file must
  // not shrink while mapped. Fails with the errno of mmap.
  static Result<std::unique_ptr<TrimmedMapping>, SystemError> map(int fd, size_t length);

  explicit TrimmedMapping(MappedFile file) : file_(std::move(file)) {}
  TrimmedMapping(const TrimmedMapping&) = delete;
  TrimmedMapping& operator=(const TrimmedMapping&) = delete;

  std::string_view bytes() const { return file_.bytes(); }

  // Drops the whole pages between the last drop of the reader's current pass and `position`
  // once they reach kTrimStep. A position before that last drop starts a new pass there and
  // drops what the last pass still held; the end of the mapping drops every page. Positions
  // outside the mapping are ignored.
  void passed(const char* position) override;

 private:
  void drop(size_t offset, size_t length);

  MappedFile file_;
  std::mutex mutex_;
  // Guarded by mutex_: the current pass has dropped the pages before dropped_to_, and its
  // reader reported reported_ at most.
  size_t dropped_to_ = 0;
  size_t reported_ = 0;
};

}  // namespace feruna
