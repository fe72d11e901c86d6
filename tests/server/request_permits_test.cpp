#include "server/request_permits.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "server/connection.h"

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

// Waits (bounded) for the detached thread to hand its permit back.
bool becomes_idle(const RequestPermits& permits) {
  for (int i = 0; i < 10000 && permits.active() != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return permits.active() == 0;
}

TEST(StartPermittedThread, ThePermitComesBackAfterNormalAndFailingWork) {
  auto permits = std::make_shared<RequestPermits>(1);
  ASSERT_TRUE(permits->try_acquire());
  ASSERT_TRUE(start_permitted_thread(permits, [] {}));
  EXPECT_TRUE(becomes_idle(*permits));

  ASSERT_TRUE(permits->try_acquire());
  ASSERT_TRUE(start_permitted_thread(permits, [] { throw std::runtime_error("handler failed"); }));
  EXPECT_TRUE(becomes_idle(*permits));
  EXPECT_TRUE(permits->try_acquire());
}

}  // namespace
}  // namespace feruna
