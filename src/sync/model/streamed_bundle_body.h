#pragma once
// StreamedBundleBody: a bundle body made while it is sent, so that it is never held whole.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

// Takes the next bytes of a body, or fails with the reason it could not.
using BundleBytesSink = std::function<Result<Unit, std::string>(std::string_view)>;

struct StreamedBundleBody {
  uint64_t length = 0;
  // Writes the body's `length` bytes to the sink in order, keeping alive what they are made
  // from for as long as the body lives. Fails with the reason when the bytes could not be
  // made or sent, or when what was made is not the body announced; the sink is then left
  // short of `length`.
  std::function<Result<Unit, std::string>(const BundleBytesSink&)> write;
};

}  // namespace feruna
