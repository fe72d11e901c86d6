#pragma once
// TrimmedMapping: a whole file mapped read-only whose resident pages are dropped every few
// milliseconds while it lives. A file's mapped pages count in the process's resident memory
// even though they are only the page cache's; readers that walk a large file through a view
// (ZIP checks, hashing, derivation) would otherwise hold the whole file resident by the end.
// The data stays correct: a dropped page is mapped again from the page cache when next read.

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include "base/mapped_file.h"
#include "base/result.h"
#include "base/system_error.h"

namespace feruna {

class TrimmedMapping {
 public:
  // Maps the `length` bytes from the start of `fd` (which stays the caller's); the file must
  // not shrink while mapped. Fails with the errno of mmap.
  static Result<std::unique_ptr<TrimmedMapping>, SystemError> map(int fd, size_t length);

  explicit TrimmedMapping(MappedFile file);
  TrimmedMapping(const TrimmedMapping&) = delete;
  TrimmedMapping& operator=(const TrimmedMapping&) = delete;
  // Stops the trimming, then unmaps.
  ~TrimmedMapping();

  std::string_view bytes() const { return file_.bytes(); }

 private:
  void trim_until_stopped();

  MappedFile file_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;  // guarded by mutex_
  std::thread trimmer_;
};

}  // namespace feruna
