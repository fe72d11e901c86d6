/*
 * Maps a file read-only for sequential reading, and unmaps it on destruction or on
 * move-assignment.
 */
#include "base/mapped_file.h"

#include <sys/mman.h>

#include <cerrno>

namespace feruna {

Result<MappedFile, SystemError> MappedFile::map(int fd, size_t length) {
  // mmap refuses a zero length, so an empty file gets a null view instead of a call.
  if (length == 0) return MappedFile(nullptr, 0);
  void* data = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
  if (data == MAP_FAILED) return make_err(SystemError{errno});
  // Read once from start to end: hashing, sending or deriving.
  ::madvise(data, length, MADV_SEQUENTIAL);
  return MappedFile(data, length);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  // Without this check, a self-move would unmap the very mapping it is meant to keep.
  if (this != &other) {
    unmap();
    data_ = std::exchange(other.data_, nullptr);
    length_ = std::exchange(other.length_, 0);
  }
  return *this;
}

void MappedFile::unmap() {
  if (data_ != nullptr) ::munmap(std::exchange(data_, nullptr), length_);
  length_ = 0;
}

}  // namespace feruna
