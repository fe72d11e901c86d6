#pragma once
// ZipReader: a read-only ZIP archive held in memory (libzip), with the few operations bundle
// validation and derivation need. Error texts are libzip's own.

#include <zip.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

class ZipReader {
 public:
  struct Entry {
    std::string name;   // the name as stored, byte for byte
    uint64_t size = 0;  // declared uncompressed size; the data may lie about it
  };

  // Opens `bytes`, which must stay alive and unchanged for the life of the reader.
  // Fails with the reader's text, for example "Not a zip archive".
  static Result<ZipReader, std::string> open(std::string_view bytes);

  ~ZipReader();
  ZipReader(ZipReader&& other) noexcept : archive_(other.archive_) { other.archive_ = nullptr; }
  ZipReader& operator=(ZipReader&&) = delete;
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  // Number of entries in the archive directory.
  uint64_t entry_count() const;

  // Looks up entry `index` and opens its data stream (then closes it again), so that an
  // entry the reader cannot decode (unknown method, encryption) fails here.
  Result<Entry, std::string> entry(uint64_t index) const;

  // Reads at most `max_bytes` of the decompressed data of entry `index` and stops there,
  // so a stream longer than its declared size costs no more than `max_bytes`. Damaged data
  // fails with the reader's text (a zlib error, or "CRC error" at the end of the stream).
  Result<std::string, std::string> read(uint64_t index, uint64_t max_bytes) const;

  zip_t* handle() const { return archive_; }

 private:
  explicit ZipReader(zip_t* archive) : archive_(archive) {}

  zip_t* archive_;
};

}  // namespace feruna
