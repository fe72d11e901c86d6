/*
 * Checks that DeadlineReader stops reading at a fixed point in time and that deadline_after turns
 * any seconds setting into a usable deadline. A connected Unix socket pair feeds the reader. The
 * reader must return data written before the deadline, then report ETIMEDOUT for silence and again
 * for bytes that arrive after the deadline.
 */
#include "server/deadline_reader.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace feruna {
namespace {

using Clock = DeadlineReader::Clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Creates a connected Unix stream socket pair: ends[0] is read by the reader under test and
// ends[1] is written by the test. Both ends are closed on destruction.
struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0); }
  ~SocketPair() {
    ::close(ends[0]);
    ::close(ends[1]);
  }
  int ends[2] = {-1, -1};
};

TEST(DeadlineReader, ReadsUntilTheDeadlineThenTimesOut) {
  SocketPair pair;
  // The 300-second argument far exceeds the 200 ms deadline, so the timeouts expected below must
  // come from the deadline.
  DeadlineReader reader(pair.ends[0], Clock::now() + milliseconds(200), seconds(300));
  ASSERT_EQ(::write(pair.ends[1], "GET", 3), 3);
  char buffer[16];
  const auto got = reader.read_some(buffer, sizeof buffer);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 3u);
  // Nothing more comes: the read waits only for what is left of the deadline.
  const auto silent = reader.read_some(buffer, sizeof buffer);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().number, ETIMEDOUT);
  // Past the deadline even waiting bytes are not read.
  ASSERT_EQ(::write(pair.ends[1], "x", 1), 1);
  const auto late = reader.read_some(buffer, sizeof buffer);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error().number, ETIMEDOUT);
}

TEST(DeadlineReader, AnyTimeoutSettingGivesAReachableDeadline) {
  const Clock::time_point now = Clock::now();
  EXPECT_EQ(deadline_after(now, 60), now + seconds(60));
  // UINT64_MAX seconds must not wrap around to an earlier time; the result must still lie beyond
  // now plus 60 s.
  EXPECT_GT(deadline_after(now, UINT64_MAX), now + seconds(60));
}

}  // namespace
}  // namespace feruna
