#pragma once
// MappedFile: a whole open file mapped read-only, so large stored files are read through
// the page cache instead of being copied into memory the process owns.

#include <cstddef>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "base/system_error.h"

namespace feruna {

class MappedFile {
 public:
  // Maps the `length` bytes from the start of `fd` (which stays the caller's and may be
  // closed afterwards). A length of 0 maps nothing and gives an empty view. Fails with the
  // errno of mmap. The file must not shrink while mapped: callers map files that are
  // only ever replaced by rename, never rewritten in place.
  static Result<MappedFile, SystemError> map(int fd, size_t length);

  MappedFile(MappedFile&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), length_(std::exchange(other.length_, 0)) {}
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile() { unmap(); }

  std::string_view bytes() const { return {static_cast<const char*>(data_), length_}; }

 private:
  MappedFile(void* data, size_t length) : data_(data), length_(length) {}
  void unmap();

  void* data_ = nullptr;
  size_t length_ = 0;
};

}  // namespace feruna
