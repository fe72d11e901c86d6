#pragma once
// StoredZipWriter: a ZIP archive of stored (uncompressed) entries handed to a sink in order,
// each entry a piece at a time, so that only the central directory stays in memory however
// large the entries are. Meant for archives of archives (bundles are ZIP files already, so
// compressing them again gains nothing). Each entry's size and CRC-32 are declared before
// its data, so its local header is final when written: no data descriptors, no going back,
// and the same entries always give the same bytes, whose count stored_zip_length tells
// beforehand. Entries are dated 1980-01-01 00:00:00 with mode 0644; names are written as
// given, with the UTF-8 flag when they hold bytes beyond ASCII. The ZIP64 records appear
// only where a size, offset or count needs them (zip_records.h).

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace feruna {

// Takes the archive's bytes in order; its error stops the writing and is returned as is.
using ZipByteSink = std::function<Result<Unit, std::string>(std::string_view)>;

// A sink writing from offset 0 of `fd`, a regular file open for writing, by offset (its
// position does not matter); the descriptor stays the caller's. Errors: "could not write
// export archive: {path}: {system error}".
ZipByteSink zip_file_sink(int fd, std::string path);

struct StoredZipEntrySize {
  std::string name;
  uint64_t size = 0;
};

// The byte count of the archive StoredZipWriter writes for these entries, in order.
uint64_t stored_zip_length(const std::vector<StoredZipEntrySize>& entries);

// Errors: the sink's; "export archive entry name is too long: {length} bytes" past 65535;
// "export archive entry {name} does not hold the {size} bytes of CRC-32 {crc} it declared"
// when the appended bytes differ in count or CRC from what begin_entry declared.
class StoredZipWriter {
 public:
  explicit StoredZipWriter(ZipByteSink sink) : sink_(std::move(sink)) {}

  // An entry written piece by piece: begin_entry with its size and CRC-32, append for each
  // piece in order, then end_entry. No other entry may begin before the open one ends.
  Result<Unit, std::string> begin_entry(std::string_view name, uint64_t size, uint32_t crc);
  Result<Unit, std::string> append(std::string_view bytes);
  Result<Unit, std::string> end_entry();

  // One entry holding `data`.
  Result<Unit, std::string> add(std::string_view name, std::string_view data);

  // The central directory and its end records, after the last entry has ended. Returns the
  // archive's size.
  Result<uint64_t, std::string> finish();

 private:
  Result<Unit, std::string> write(std::string_view bytes);
  std::string undeclared() const;

  ZipByteSink sink_;
  uint64_t offset_ = 0;  // bytes written so far
  uint64_t entries_ = 0;
  std::string directory_;
  // The open entry, as declared, and what it has been given.
  std::string name_;
  uint64_t header_offset_ = 0;
  uint64_t declared_size_ = 0;
  uint32_t declared_crc_ = 0;
  uint64_t size_ = 0;
  uint32_t crc_ = 0;
};

// The CRC-32 of `bytes` continued from `crc` (0 to start).
uint32_t zip_crc32(uint32_t crc, std::string_view bytes);

}  // namespace feruna
