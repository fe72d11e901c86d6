#pragma once
// ZipMemoryWriter: builds a new ZIP archive in memory (libzip) with fixed entry settings, so
// that the same entries always give the same bytes.

#include <zip.h>

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/bundle/zip_string_target.h"

namespace feruna {

class ZipMemoryWriter {
 public:
  // `size_hint` is about how large the archive will be. Fails with the writer's error text.
  static Result<ZipMemoryWriter, std::string> create(size_t size_hint);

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

  // add_file with `bytes` as the data, read without a copy: they must outlive finish().
  Result<Unit, std::string> add_bytes(std::string_view name, std::string_view bytes);

  // Writes the archive (the entry sources are read now) and returns its bytes. The writer
  // is spent afterwards, whatever the outcome.
  Result<std::string, std::string> finish();

 private:
  ZipMemoryWriter(ZipStringTarget target, zip_t* archive)
      : target_(std::move(target)), archive_(archive) {}

  Result<Unit, std::string> set_fixed_attributes(zip_int64_t index, zip_uint32_t mode,
                                                 zip_int32_t method, zip_uint32_t level);
  std::string archive_error() const;

  ZipStringTarget target_;  // outlives the archive, which writes into it
  zip_t* archive_;
};

}  // namespace feruna
