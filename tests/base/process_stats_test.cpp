#include "base/process_stats.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace feruna {
namespace {

TEST(ProcessStats, ParsesStatFieldsAfterTheLastParenthesis) {
  // The command name may hold spaces and parentheses; fields 14, 15, 22, 23 and 24 follow.
  const std::string fields =
      " S 1 2 3 0 -1 4194560 500 0 0 0 1234 56 0 0 20 0 9 0 987654 123456789 2048 "
      "18446744073709551615 1 2 3\n";
  EXPECT_EQ(parse_proc_stat("4242 (feruna) (x) y)" + fields),
            (ProcStatFields{1234, 56, 987654, 123456789, 2048}));
  EXPECT_EQ(parse_proc_stat("7 (a)" + fields), (ProcStatFields{1234, 56, 987654, 123456789, 2048}));
  // No name's end, too few fields, a negative field.
  for (const char* bad : {"4242 feruna S 1 2 3", "1 (a) S 1 2 3",
                          "1 (a) S 1 2 3 0 -1 4194560 500 0 0 0 -4 56 0 0 20 0 9 0 1 2 3"}) {
    EXPECT_EQ(parse_proc_stat(bad), std::nullopt) << bad;
  }
}

TEST(ProcessStats, BootTimeFromItsOwnLine) {
  EXPECT_EQ(parse_boot_time("cpu  1 2 3\nctxt 99\nbtime 1700000000\nprocesses 5\n"), 1700000000u);
  EXPECT_EQ(parse_boot_time("btime 17"), 17u);
  EXPECT_EQ(parse_boot_time("cpu 1\nxbtime 5\n"), std::nullopt);
  EXPECT_EQ(parse_boot_time("btime x\n"), std::nullopt);
}

TEST(ProcessStats, ThisProcessLooksPlausible) {
  const std::optional<ProcessStats> stats = read_process_stats();
  ASSERT_TRUE(stats.has_value());
  EXPECT_GT(stats->resident_memory_bytes, 0u);
  EXPECT_GE(stats->virtual_memory_bytes, stats->resident_memory_bytes);
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(stats->max_fds, limit.rlim_cur);
  // Standard input, output and error at least, and one more while it is open.
  const int extra = ::dup(2);
  ASSERT_GE(extra, 0);
  const std::optional<ProcessStats> with_extra = read_process_stats();
  ::close(extra);
  ASSERT_TRUE(with_extra.has_value());
  EXPECT_GE(stats->open_fds, 3u);
  EXPECT_EQ(with_extra->open_fds, stats->open_fds + 1);
  const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The boot time is whole seconds, hence a second of slack either way.
  EXPECT_LE(stats->start_time_microseconds, static_cast<uint64_t>(now) + 1000000u);
  // Started within the last day.
  EXPECT_GT(stats->start_time_microseconds + 86400000000u, static_cast<uint64_t>(now));
}

}  // namespace
}  // namespace feruna
