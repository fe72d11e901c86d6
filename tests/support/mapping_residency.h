#pragma once
// How much of a mapping is resident in this process, for tests of readers that give pages
// back as they go.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

namespace feruna::testing_support {

// The resident size in KiB of the mapping that starts at `start`, from /proc/self/smaps; -1
// when no mapping starts there.
inline long mapping_resident_kib(const void* start) {
  std::ifstream smaps("/proc/self/smaps");
  std::ostringstream wanted;
  wanted << std::hex << reinterpret_cast<uintptr_t>(start) << '-';
  std::string line;
  bool found = false;
  while (std::getline(smaps, line)) {
    if (line.rfind(wanted.str(), 0) == 0) found = true;
    if (found && line.rfind("Rss:", 0) == 0) return std::stol(line.substr(4));
  }
  return -1;
}

}  // namespace feruna::testing_support
