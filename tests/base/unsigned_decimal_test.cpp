/*
 * Tests parse_unsigned_decimal: an optional single plus then ASCII digits, with leading zeros
 * allowed; anything else, or no digits at all, is rejected.
 */
#include "base/unsigned_decimal.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(UnsignedDecimal, AcceptsOptionalPlusAndDigitsWithin64Bits) {
  const struct {
    const char* text;
    // nullopt marks rejection; 18446744073709551616 is UINT64_MAX plus one, the first value that
    // overflows.
    std::optional<uint64_t> expected;
  } cases[] = {
      {"0", 0},
      {"+7", 7},
      {"0042", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},
      {"100000000000000000000", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"-5", std::nullopt},
      {"++1", std::nullopt},
      {" 1", std::nullopt},
      {"1,000", std::nullopt},
      {"1e6", std::nullopt},
      {"12a", std::nullopt},
      {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE is not a decimal digit here
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_unsigned_decimal(c.text), c.expected) << c.text;
  }
}

}  // namespace
}  // namespace feruna
