/*
 * Checks that ConnectionThreads hands back the request permit after each piece of work and reuses
 * idle threads. Each test takes a permit with try_acquire before calling run, and run receives the
 * shared RequestPermits. The permit count is then watched until it falls back to zero. Thread
 * identities, collected through promises, show that a thread that finished waits for new work,
 * while work arriving during a busy spell gets another thread.
 */
#include "server/connection_threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

namespace feruna {
namespace {

// Waits (bounded) until `done` holds; the threads report back asynchronously.
template <typename Condition>
bool eventually(Condition done) {
  // Polls up to 10000 times with a 1 ms sleep, about ten seconds in all, and the final check after
  // the loop decides the result.
  for (int i = 0; i < 10000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(ConnectionThreads, ThePermitComesBackAfterNormalAndFailingWork) {
  ConnectionThreads threads;
  // A single permit makes the later try_acquire at the end succeed only if both earlier runs gave
  // their permit back.
  auto permits = std::make_shared<RequestPermits>(1);
  ASSERT_TRUE(permits->try_acquire());
  ASSERT_TRUE(threads.run(permits, [] {}));
  EXPECT_TRUE(eventually([&] { return permits->active() == 0; }));

  ASSERT_TRUE(permits->try_acquire());
  // The handler throws, yet the permit count must still drop to zero, so the exception must not
  // skip the release.
  ASSERT_TRUE(threads.run(permits, [] { throw std::runtime_error("handler failed"); }));
  EXPECT_TRUE(eventually([&] { return permits->active() == 0; }));
  EXPECT_TRUE(permits->try_acquire());
}

TEST(ConnectionThreads, AFinishedThreadServesTheNextWorkWhileBusyOnesAreNotShared) {
  ConnectionThreads threads;
  auto permits = std::make_shared<RequestPermits>(2);
  std::promise<std::thread::id> first_id;
  ASSERT_TRUE(permits->try_acquire());
  // The first work reports its own thread id through the promise so later work can be compared
  // with it.
  ASSERT_TRUE(threads.run(permits, [&] { first_id.set_value(std::this_thread::get_id()); }));
  const std::thread::id first = first_id.get_future().get();
  // Waiting for one idle thread before sending more work ensures the next run finds a thread to
  // reuse.
  ASSERT_TRUE(eventually([&] { return threads.waiting() == 1; }));

  // The waiting thread takes the next work; work arriving while it is busy gets another.
  std::promise<void> release;
  // The shared future is captured by value, so the blocked work waits on its own copy until
  // release is set.
  std::shared_future<void> released = release.get_future().share();
  std::promise<std::thread::id> second_id;
  std::promise<std::thread::id> third_id;
  ASSERT_TRUE(permits->try_acquire());
  ASSERT_TRUE(threads.run(permits, [&, released] {
    second_id.set_value(std::this_thread::get_id());
    released.wait();
  }));
  const std::thread::id second = second_id.get_future().get();
  // The idle thread from the first run must have picked up the second work.
  EXPECT_EQ(second, first);
  ASSERT_TRUE(permits->try_acquire());
  // While the second work is still blocked, this work must run on a different thread, since a busy
  // thread is never shared.
  ASSERT_TRUE(threads.run(permits, [&] { third_id.set_value(std::this_thread::get_id()); }));
  EXPECT_NE(third_id.get_future().get(), first);
  release.set_value();
  // After release, both threads must go idle and both permits must come back.
  EXPECT_TRUE(eventually([&] { return permits->active() == 0 && threads.waiting() == 2; }));
}

}  // namespace
}  // namespace feruna
