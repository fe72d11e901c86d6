/*
 * Parses strict unsigned decimals, refusing overflow.
 */
#include "base/unsigned_decimal.h"

#include <limits>

namespace feruna {

std::optional<uint64_t> parse_unsigned_decimal(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Checks before each step that result * 10 + digit still fits. With result
    // 1844674407370955161, digit 5 gives the largest value and digit 6 is refused.
    if (result > (kMax - digit) / 10) return std::nullopt;
    result = result * 10 + digit;
  }
  return result;
}

}  // namespace feruna
