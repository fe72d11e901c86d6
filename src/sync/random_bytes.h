#pragma once
// Randomness from the operating system's random device, read anew for every request.

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "base/result.h"

namespace feruna {

// Fills `out` from "/dev/urandom", retrying interrupted and short reads. Fails with
// "could not read operating-system randomness: {error}", {error} being the system's error
// description, or "failed to fill whole buffer" when the device ends early.
Result<Unit, std::string> read_random_bytes(std::span<uint8_t> out);

// 16 random bytes laid out as a version-4 UUID: the high four bits of byte 6 are 0100 and
// the high two bits of byte 8 are 10. Fails as read_random_bytes does.
Result<std::array<uint8_t, 16>, std::string> random_uuid_v4_bytes();

}  // namespace feruna
