/*
 * Tests that saturating_add returns the sum when it fits and UINT64_MAX when it would wrap, such
 * as kMax - 1 plus 2.
 */
#include "base/saturating_add.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(SaturatingAdd, StopsAtTheLargestValueInsteadOfWrapping) {
  constexpr uint64_t kMax = UINT64_MAX;
  const struct {
    uint64_t a, b, sum;
  } cases[] = {
      {0, 0, 0},           {2, 3, 5},           {kMax - 1, 1, kMax},
      {kMax - 1, 2, kMax}, {1, kMax - 1, kMax}, {kMax, kMax, kMax},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_add(c.a, c.b), c.sum) << c.a << " + " << c.b;
  // Also usable in constant expressions.
  static_assert(saturating_add(kMax, 1) == kMax);
}

}  // namespace
}  // namespace feruna
