#pragma once
// StoredZipWriter: a ZIP archive of stored (uncompressed) entries written into a file entry
// after entry, each a piece at a time, so that only the central directory stays in memory
// however large the entries are. Meant for archives of archives (bundles are ZIP files
// already, so compressing them again gains nothing). An entry's local header is written
// first and its CRC and sizes filled in at its end, so the same entries always give the
// same bytes, with no data descriptors. Entries are dated 1980-01-01 00:00:00 with mode
// 0644; names are written as given, with the UTF-8 flag when they hold bytes beyond ASCII.
// No ZIP64: an archive that would need it is refused.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

// Errors: "could not write export archive: {path}: {system error}", and "export archive is
// too large for a ZIP file without ZIP64" past 4 GiB or 65534 entries.
class StoredZipWriter {
 public:
  // Writes from offset 0 of `fd`, a regular file open for writing, by offset (its position
  // does not matter); `path` names it in errors. The descriptor stays the caller's.
  StoredZipWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // An entry written piece by piece: begin_entry, append for each piece in order, then
  // end_entry. No other entry may begin before the open one ends.
  Result<Unit, std::string> begin_entry(std::string_view name);
  Result<Unit, std::string> append(std::string_view bytes);
  Result<Unit, std::string> end_entry();

  // One entry holding `data`.
  Result<Unit, std::string> add(std::string_view name, std::string_view data);

  // The central directory and its end record, after the last entry has ended. Returns the
  // archive's size.
  Result<uint64_t, std::string> finish();

 private:
  Result<Unit, std::string> write_at(uint64_t offset, std::string_view bytes);

  int fd_;
  std::string path_;
  uint64_t offset_ = 0;  // where the next bytes go
  uint32_t entries_ = 0;
  std::string directory_;
  // The open entry.
  std::string name_;
  uint64_t header_offset_ = 0;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
};

}  // namespace feruna
