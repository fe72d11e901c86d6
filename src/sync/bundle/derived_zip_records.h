#pragma once
// The ZIP records of a derived archive, written directly with its fixed entry settings:
// version 2.0 needed, made by Unix, dated 1980-01-01 00:00:00, no extra fields, no comments.
// Files are DEFLATE with the "fast" flag and mode 0644, directories stored with mode 0755 and
// the MS-DOS directory flag; names that are UTF-8 but not plain ASCII carry the UTF-8 flag.
// These are the bytes libzip writes for the same settings, so the compressed data is the only
// part a change of compressor touches. The records are zip_records.h's, with these settings.

#include <cstdint>
#include <string>
#include <string_view>

namespace feruna {

struct DerivedZipEntry {
  std::string name;  // ends in "/" for a directory
  bool directory = false;
  uint32_t crc32 = 0;
  uint32_t size = 0;             // uncompressed
  uint32_t compressed_size = 0;  // of the DEFLATE stream; 0 for a directory
  uint32_t local_header_offset = 0;
};

// The largest sizes, offsets and entry count the fields hold: a derived archive never uses the
// ZIP64 forms, which all-ones values would announce.
constexpr uint64_t kDerivedZipMaxField = 0xFFFFFFFEu;
constexpr uint64_t kDerivedZipMaxEntries = 0xFFFEu;

// The local file header that precedes the entry's data.
std::string derived_local_header(const DerivedZipEntry& entry);

// The entry's central directory record.
std::string derived_central_record(const DerivedZipEntry& entry);

// The end of central directory record, without an archive comment.
std::string derived_end_record(uint16_t entry_count, uint32_t directory_size,
                               uint32_t directory_offset);

}  // namespace feruna
