#pragma once
// The ZIP records every archive this server writes is made of: local file header, central
// directory record and end of central directory, with the ZIP64 forms used exactly where a
// size, offset or count does not fit its classic field, so that an archive that fits has
// the classic bytes only. Entries are dated 1980-01-01 00:00:00 and carry no comment; the
// only extra field is ZIP64's. Method, flags, "made by" and attributes are the caller's.

#include <cstdint>
#include <string>
#include <string_view>

namespace feruna {

// The largest value of a classic 32-bit field and of the 16-bit entry count: all ones
// announce the ZIP64 form instead.
inline constexpr uint64_t kZipClassicMaxField = 0xFFFFFFFEu;
inline constexpr uint64_t kZipClassicMaxEntries = 0xFFFEu;

// The version a ZIP64 record needs (4.5); classic records need 2.0.
inline constexpr uint16_t kZipVersionClassic = 20;
inline constexpr uint16_t kZipVersionZip64 = 45;

struct ZipRecordEntry {
  std::string_view name;  // at most 65535 bytes
  uint16_t made_by = 0;   // host in the high byte; its version is raised to 4.5 with ZIP64
  uint16_t flags = 0;
  uint16_t method = 0;  // 0 stored, 8 DEFLATE
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t size = 0;  // uncompressed
  uint32_t external_attributes = 0;
  uint64_t local_header_offset = 0;  // central record only
};

// The local file header that precedes the entry's data; both sizes go to a ZIP64 extra
// field when either does not fit.
std::string zip_local_header(const ZipRecordEntry& entry);

// The entry's central directory record; sizes that do not fit go to a ZIP64 extra field,
// and an offset that does not fit goes there with both sizes.
std::string zip_central_record(const ZipRecordEntry& entry);

// What follows the central directory: the end record, preceded by the ZIP64 end record and
// its locator when the count, the directory's size or its offset does not fit the classic
// one.
std::string zip_end_records(uint64_t entry_count, uint64_t directory_size,
                            uint64_t directory_offset);

}  // namespace feruna
