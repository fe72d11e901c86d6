#pragma once
// StoredZipWriter: a ZIP archive of stored (uncompressed) entries handed to a sink entry
// after entry, so that only the central directory stays in memory however large the entries
// are. Meant for archives of archives (bundles are ZIP files already, so compressing them
// again gains nothing). Entries are dated 1980-01-01 00:00:00 with mode 0644; names are
// written as given, with the UTF-8 flag when they hold bytes beyond ASCII. No ZIP64: an
// archive that would need it is refused.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

// Receives the archive's bytes in order; an error stops the archive.
using ZipByteSink = std::function<Result<Unit, std::string>(std::string_view)>;

class StoredZipWriter {
 public:
  explicit StoredZipWriter(ZipByteSink sink) : sink_(std::move(sink)) {}

  // One file entry holding `data`. Fails with the sink's error, or "export archive is too
  // large for a ZIP file without ZIP64" past 4 GiB or 65534 entries.
  Result<Unit, std::string> add(std::string_view name, std::string_view data);

  // The central directory and its end record. Returns the archive's size.
  Result<uint64_t, std::string> finish();

 private:
  ZipByteSink sink_;
  uint64_t offset_ = 0;
  uint32_t entries_ = 0;
  std::string directory_;
};

}  // namespace feruna
