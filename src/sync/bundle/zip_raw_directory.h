#pragma once
// A ZIP archive's central directory and local headers exactly as stored. libzip turns NUL
// bytes inside names into spaces, which would hide a NUL from the name rules, and it never
// compares a local header's name with the directory's, which an unpacking tool may use.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace feruna {

// One central directory record, as stored.
struct ZipCentralEntry {
  std::string_view name;         // viewing into the archive's bytes
  uint32_t external_attributes;  // a Unix mode, where present, in the upper 16 bits
  uint64_t local_header_offset;  // from the ZIP64 extra field when the record defers to it
};

// The central directory records in directory order, or absent when the end of central
// directory record or the records themselves cannot be walked.
std::optional<std::vector<ZipCentralEntry>> zip_central_entries(std::string_view bytes);

// The name stored in the local header at `offset`, viewing into `bytes`, or absent when
// there is no whole local header there.
std::optional<std::string_view> zip_local_name(std::string_view bytes, uint64_t offset);

// The entry count the end of central directory record (or its ZIP64 form) declares, read
// without walking the directory, or absent when that record cannot be found. Lets a caller
// refuse an archive with too many entries before a ZIP library reads every record.
std::optional<uint64_t> zip_declared_entry_count(std::string_view bytes);

}  // namespace feruna
