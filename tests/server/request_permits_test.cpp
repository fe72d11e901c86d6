/*
 * Two permits are taken, a third is refused, one release frees a slot again, and surplus releases
 * leave the active count at zero rather than going below it.
 */
#include "server/request_permits.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

TEST(RequestPermits, CountsUpToTheMaximumAndNeverBelowZero) {
  RequestPermits permits(2);
  EXPECT_TRUE(permits.try_acquire());
  EXPECT_TRUE(permits.try_acquire());
  EXPECT_FALSE(permits.try_acquire());
  permits.release();
  EXPECT_TRUE(permits.try_acquire());
  permits.release();
  permits.release();
  permits.release();
  EXPECT_EQ(permits.active(), 0u);
  EXPECT_TRUE(permits.try_acquire());
}

}  // namespace
}  // namespace feruna
