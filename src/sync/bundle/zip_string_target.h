#pragma once
// A libzip source that writes an archive straight into a string. libzip's own buffer source
// would hold a second copy of the archive until it is read back out.

#include <zip.h>

#include <memory>
#include <string>

#include "base/result.h"

namespace feruna {

class ZipStringTarget {
 public:
  // `size_hint` reserves room for an archive of about that many bytes. Fails with libzip's
  // error text.
  static Result<ZipStringTarget, std::string> create(size_t size_hint);

  ~ZipStringTarget();
  ZipStringTarget(ZipStringTarget&& other) noexcept;
  ZipStringTarget& operator=(ZipStringTarget&&) = delete;
  ZipStringTarget(const ZipStringTarget&) = delete;
  ZipStringTarget& operator=(const ZipStringTarget&) = delete;

  // The source to open the archive on (zip_open_from_source with ZIP_TRUNCATE). The target
  // keeps its own reference, so the archive may free the source first.
  zip_source_t* source() const { return source_; }

  // The committed archive, moved out.
  std::string take_bytes() &&;

  struct State;

 private:
  ZipStringTarget(std::unique_ptr<State> state, zip_source_t* source);

  std::unique_ptr<State> state_;  // what the source callback reads and writes
  zip_source_t* source_;
};

}  // namespace feruna
