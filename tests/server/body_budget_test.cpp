/*
 * Checks that `BodyBudget::try_reserve` grants a lease only when it fits beside the bytes already
 * held, and that dropping a lease gives its bytes back. Eight threads reserving at once must never
 * push `held()` past the capacity.
 */
#include "server/body_budget.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace feruna {
namespace {

TEST(BodyBudget, ReservationsFitBesideWhatIsHeldAndComeBackWhenDropped) {
  BodyBudget budget(100);
  auto first = budget.try_reserve(60);
  ASSERT_TRUE(first);
  // 60 held + 41 = 101, one byte over 100.
  EXPECT_FALSE(budget.try_reserve(41));
  EXPECT_TRUE(budget.try_reserve(0));  // an empty body always fits
  {
    auto second = budget.try_reserve(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.held(), 100u);
    EXPECT_FALSE(budget.try_reserve(1));
  }
  EXPECT_EQ(budget.held(), 60u);
  // A moved-from lease must not give back a second time; only the new owner returns the 60 bytes.
  std::optional<BodyBudget::Lease> moved(std::move(*first));
  first.reset();  // the moved-from lease gives nothing back
  EXPECT_EQ(budget.held(), 60u);
  moved.reset();
  EXPECT_EQ(budget.held(), 0u);
  EXPECT_FALSE(budget.try_reserve(101));
  // A huge request is refused rather than wrapping the sum.
  EXPECT_FALSE(BodyBudget(100).try_reserve(UINT64_MAX));
}

TEST(BodyBudget, ConcurrentReservationsNeverExceedTheCapacity) {
  BodyBudget budget(10);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&budget] {
      for (int i = 0; i < 2000; ++i) {
        auto lease = budget.try_reserve(3);
        if (lease) {
          EXPECT_LE(budget.held(), 10u);
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace
}  // namespace feruna
