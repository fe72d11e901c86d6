#pragma once
// The entry names of a ZIP archive exactly as its central directory stores them. libzip turns
// NUL bytes inside names into spaces, which would hide a NUL from the name rules.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace feruna {

// The stored names in directory order, viewing into `bytes`, or absent when the end of
// central directory record or the records themselves cannot be walked.
std::optional<std::vector<std::string_view>> zip_raw_names(std::string_view bytes);

// The entry count the end of central directory record (or its ZIP64 form) declares, read
// without walking the directory, or absent when that record cannot be found. Lets a caller
// refuse an archive with too many entries before a ZIP library reads every record.
std::optional<uint64_t> zip_declared_entry_count(std::string_view bytes);

}  // namespace feruna
