#pragma once
// ZipMemoryWriter: builds a new ZIP archive in memory (libzip) with fixed entry settings, so
// that the same entries always give the same bytes.

#include <zip.h>

#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

class ZipMemoryWriter {
 public:
  // Fails with the writer's error text.
  static Result<ZipMemoryWriter, std::string> create();

  ~ZipMemoryWriter();
  ZipMemoryWriter(ZipMemoryWriter&& other) noexcept;
  ZipMemoryWriter& operator=(ZipMemoryWriter&&) = delete;
  ZipMemoryWriter(const ZipMemoryWriter&) = delete;
  ZipMemoryWriter& operator=(const ZipMemoryWriter&) = delete;

  // A directory entry named `name` (ending in "/"): stored, mode 0755, dated
  // 1980-01-01 00:00:00.
  Result<Unit, std::string> add_directory(std::string_view name);

  // A file entry named `name` whose data `source` yields when the archive is finished:
  // DEFLATE level 1, mode 0644, dated 1980-01-01 00:00:00. Takes ownership of `source`,
  // also on failure.
  Result<Unit, std::string> add_file(std::string_view name, zip_source_t* source);

  // Writes the archive (the entry sources are read now) and returns its bytes. The writer
  // is spent afterwards, whatever the outcome.
  Result<std::string, std::string> finish();

 private:
  ZipMemoryWriter(zip_source_t* buffer, zip_t* archive) : buffer_(buffer), archive_(archive) {}

  Result<Unit, std::string> set_fixed_attributes(zip_int64_t index, zip_uint32_t mode,
                                                 zip_int32_t method, zip_uint32_t level);
  std::string archive_error() const;

  zip_source_t* buffer_;  // kept alive beyond zip_close to read the result
  zip_t* archive_;
};

}  // namespace feruna
