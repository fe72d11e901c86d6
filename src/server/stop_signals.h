#pragma once
// StopSignals: SIGTERM and SIGINT as an orderly stop. The first one makes a pipe readable,
// so that the accept loop can stop taking connections and let the ones in flight finish;
// a second one ends the process at once with status 128 + the signal's number.

#include "base/result.h"
#include "base/system_error.h"
#include "base/unique_fd.h"

namespace feruna {

class StopSignals {
 public:
  // Installs the handlers; at most one StopSignals may exist in a process.
  static Result<StopSignals, SystemError> install();

  // Readable (and never drained) once the first signal arrived.
  int fd() const { return read_end_.get(); }

 private:
  explicit StopSignals(UniqueFd read_end) : read_end_(std::move(read_end)) {}
  UniqueFd read_end_;
};

}  // namespace feruna
