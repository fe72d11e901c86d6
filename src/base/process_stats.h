#pragma once
// ProcessStats: what the standard process_* metrics report about this process, read from
// /proc at scrape time.

#include <cstdint>
#include <optional>
#include <string_view>

namespace feruna {

struct ProcessStats {
  uint64_t resident_memory_bytes = 0;
  uint64_t virtual_memory_bytes = 0;
  uint64_t open_fds = 0;
  uint64_t max_fds = 0;                  // the soft limit of RLIMIT_NOFILE
  uint64_t start_time_microseconds = 0;  // since the Unix epoch
  uint64_t cpu_microseconds = 0;         // user and system time together
};

// The fields of a /proc/[pid]/stat line that ProcessStats needs, in their own units.
struct ProcStatFields {
  uint64_t user_ticks = 0;
  uint64_t system_ticks = 0;
  uint64_t start_ticks = 0;  // since boot
  uint64_t virtual_bytes = 0;
  uint64_t resident_pages = 0;

  bool operator==(const ProcStatFields&) const = default;
};

// Fields 14, 15, 22, 23 and 24 of the line, counted after the command name's last ")" (the
// name may itself hold spaces and parentheses). Absent when a field is missing or not a
// decimal number.
std::optional<ProcStatFields> parse_proc_stat(std::string_view line);

// The "btime" line of /proc/stat: the boot time in seconds since the Unix epoch.
std::optional<uint64_t> parse_boot_time(std::string_view proc_stat);

// Reads /proc/self/stat, /proc/stat, the entries of /proc/self/fd and RLIMIT_NOFILE.
// Absent when one of them cannot be read.
std::optional<ProcessStats> read_process_stats();

}  // namespace feruna
