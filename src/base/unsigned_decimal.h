#pragma once
// Strict unsigned decimal numbers as headers and settings carry them.

#include <cstdint>
#include <optional>
#include <string_view>

namespace feruna {

// An optional "+" followed by one or more ASCII digits that fit in 64 bits; anything
// else (a "-", white space, other characters, overflow) gives no value.
std::optional<uint64_t> parse_unsigned_decimal(std::string_view text);

}  // namespace feruna
