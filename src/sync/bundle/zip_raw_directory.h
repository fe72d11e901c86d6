#pragma once
// A ZIP archive's central directory, local headers and data descriptors exactly as stored.
// libzip turns NUL bytes inside names into spaces, which would hide a NUL from the name rules,
// and it never compares a local header with the directory's record, though an unpacking tool
// may read the local one instead.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace feruna {

// One central directory record, as stored. A size or offset whose fixed field is all ones is
// taken from the record's ZIP64 extra field; a size that field lacks keeps its fixed value.
struct ZipCentralEntry {
  std::string_view name;             // viewing into the archive's bytes
  uint32_t external_attributes = 0;  // a Unix mode, where present, in the upper 16 bits
  uint64_t local_header_offset = 0;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
};

struct ZipCentralDirectory {
  uint64_t offset = 0;  // of the first record, as the end records declare it
  std::vector<ZipCentralEntry> entries;
};

// The central directory records in directory order, or absent when the end of central
// directory record or the records themselves cannot be walked.
std::optional<ZipCentralDirectory> zip_central_directory(std::string_view bytes);

// A local file header as stored. Sizes whose fixed fields are all ones come from its ZIP64
// extra field, which holds both sizes, and are absent when that field is missing or short.
struct ZipLocalHeader {
  std::string_view name;  // viewing into the archive's bytes
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  std::optional<uint64_t> compressed_size;
  std::optional<uint64_t> uncompressed_size;
  bool zip64 = false;        // has a ZIP64 extra field: a data descriptor has 64-bit sizes
  uint64_t data_offset = 0;  // just past the name and extra field
};

// The local header at `offset`, or absent when its fixed part, name and extra field are not
// all within `bytes`.
std::optional<ZipLocalHeader> zip_local_header(std::string_view bytes, uint64_t offset);

// A data descriptor as stored, with or without its signature.
struct ZipDataDescriptor {
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t end = 0;  // offset just past it
};

// The data descriptor at `offset`, with 64-bit sizes when `zip64`, or absent when it does not
// fit in `bytes`. Four bytes equal to the signature are read as the signature, as streaming
// readers do.
std::optional<ZipDataDescriptor> zip_data_descriptor(std::string_view bytes, uint64_t offset,
                                                     bool zip64);

// The name stored in the local header at `offset`, viewing into `bytes`, or absent when
// there is no whole local header there.
std::optional<std::string_view> zip_local_name(std::string_view bytes, uint64_t offset);

// The `size` bytes of data that follow the local header at `offset` (its name and extra
// field), viewing into `bytes`, or absent when there is no whole local header or data there.
std::optional<std::string_view> zip_local_data(std::string_view bytes, uint64_t offset,
                                               uint64_t size);

// The entry count the end of central directory record (or its ZIP64 form) declares, read
// without walking the directory, or absent when that record cannot be found. Lets a caller
// refuse an archive with too many entries before a ZIP library reads every record.
std::optional<uint64_t> zip_declared_entry_count(std::string_view bytes);

}  // namespace feruna
