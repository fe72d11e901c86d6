/*
 * Reads /proc/self/stat, /proc/stat, the /proc/self/fd listing and RLIMIT_NOFILE, parses the few
 * fields needed, and converts ticks and pages into microseconds and bytes. Any failed read or
 * parse makes the whole result absent.
 */
#include "base/process_stats.h"

#include <dirent.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "base/unsigned_decimal.h"

namespace feruna {

namespace {

constexpr uint64_t kMicrosecondsPerSecond = 1000000;

std::optional<std::string> read_text_file(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  return text;
}

// The descriptors of /proc/self/fd, without the one that lists them.
std::optional<uint64_t> count_open_fds() {
  DIR* directory = ::opendir("/proc/self/fd");
  if (directory == nullptr) return std::nullopt;
  // opendir holds a descriptor of its own, which shows up among the entries, so its number is
  // skipped.
  const std::string own = std::to_string(::dirfd(directory));
  uint64_t count = 0;
  while (const dirent* entry = ::readdir(directory)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != ".." && name != own) ++count;
  }
  ::closedir(directory);
  return count;
}

std::optional<uint64_t> soft_fd_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
  return static_cast<uint64_t>(limit.rlim_cur);
}

}  // namespace

std::optional<ProcStatFields> parse_proc_stat(std::string_view line) {
  // Searching from the end means a name such as "a) b" cannot shift the field numbers.
  const size_t name_end = line.rfind(')');
  if (name_end == std::string_view::npos) return std::nullopt;
  // Fields from 3 (the state) on, separated by single spaces.
  std::istringstream rest{std::string(line.substr(name_end + 1))};
  constexpr std::array<size_t, 5> kWanted = {14, 15, 22, 23, 24};
  std::array<uint64_t, kWanted.size()> values{};
  size_t wanted = 0;
  std::string field;
  // number tracks which field each token is; tokens before the next wanted field are skipped, and
  // the loop stops once all five are read.
  for (size_t number = 3; wanted < kWanted.size() && rest >> field; ++number) {
    if (number != kWanted[wanted]) continue;
    const std::optional<uint64_t> value = parse_unsigned_decimal(field);
    // A wanted field that is not a plain decimal rejects the whole line.
    if (!value) return std::nullopt;
    values[wanted++] = *value;
  }
  if (wanted < kWanted.size()) return std::nullopt;
  return ProcStatFields{values[0], values[1], values[2], values[3], values[4]};
}

std::optional<uint64_t> parse_boot_time(std::string_view proc_stat) {
  constexpr std::string_view kPrefix = "btime ";
  for (size_t start = 0; start < proc_stat.size();) {
    // find returns npos on a last line with no line feed, and min turns that into the text's end;
    // start then passes the end and the loop stops.
    const size_t end = std::min(proc_stat.find('\n', start), proc_stat.size());
    const std::string_view line = proc_stat.substr(start, end - start);
    if (line.starts_with(kPrefix)) return parse_unsigned_decimal(line.substr(kPrefix.size()));
    start = end + 1;
  }
  return std::nullopt;
}

std::optional<ProcessStats> read_process_stats() {
  const std::optional<std::string> own = read_text_file("/proc/self/stat");
  const std::optional<std::string> system = read_text_file("/proc/stat");
  if (!own || !system) return std::nullopt;
  const std::optional<ProcStatFields> fields = parse_proc_stat(*own);
  const std::optional<uint64_t> boot = parse_boot_time(*system);
  const std::optional<uint64_t> open_fds = count_open_fds();
  const std::optional<uint64_t> max_fds = soft_fd_limit();
  const long ticks_per_second = ::sysconf(_SC_CLK_TCK);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf returns -1 on failure, so a non-positive tick rate or page size is refused rather than
  // used as a divisor.
  if (!fields || !boot || !open_fds || !max_fds || ticks_per_second <= 0 || page_size <= 0) {
    return std::nullopt;
  }
  const auto ticks = static_cast<uint64_t>(ticks_per_second);
  // Divides before multiplying so that count times 1000000 cannot overflow, and keeps the
  // remainder's share: 250 ticks at 100 per second give 2*1000000 + 50*1000000/100 = 2500000.
  const auto to_microseconds = [ticks](uint64_t count) {
    return count / ticks * kMicrosecondsPerSecond + count % ticks * kMicrosecondsPerSecond / ticks;
  };
  // The start time is the boot time plus the process's start ticks since boot, and the CPU time
  // adds user and system ticks before converting.
  return ProcessStats{fields->resident_pages * static_cast<uint64_t>(page_size),
                      fields->virtual_bytes,
                      *open_fds,
                      *max_fds,
                      *boot * kMicrosecondsPerSecond + to_microseconds(fields->start_ticks),
                      to_microseconds(fields->user_ticks + fields->system_ticks)};
}

}  // namespace feruna
