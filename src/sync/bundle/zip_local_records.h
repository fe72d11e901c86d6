#pragma once
// Whether an archive's local records are exactly the ones its central directory lists. A
// streaming unpacker reads local records in file order and never sees the directory, so a
// record the directory leaves out, or a header that tells another story than its directory
// record, would be unpacked by such a tool without ever having been checked.

#include <cstddef>
#include <optional>
#include <string_view>

#include "base/read_progress.h"
#include "sync/bundle/zip_raw_directory.h"

namespace feruna {

enum class ZipRecordFault {
  UnlistedDataBefore,  // bytes that no listed record covers lie before the entry's header
  OverlapsPrevious,    // the entry's header lies inside the record before it
  OverlapsDirectory,   // the entry's record reaches into the central directory
  LocalName,           // the local header is missing or names another path
  LocalFlags,
  LocalMethod,
  LocalCrc32,
  LocalCompressedSize,
  LocalUncompressedSize,
  DescriptorCrc32,
  DescriptorCompressedSize,
  DescriptorUncompressedSize,
  UnlistedDataAtEnd,  // bytes that no listed record covers lie before the directory
};

struct ZipRecordMismatch {
  ZipRecordFault fault;
  std::optional<size_t> entry;  // directory index of the entry; absent for UnlistedDataAtEnd
};

// The first place where the local records, taken in directory order, fail to follow one
// another from offset 0 to the start of the central directory with no gap or overlap, or
// where a local header disagrees with its directory record on name, flags, method, CRC-32 or
// either size. When the descriptor flag defers the CRC-32 and sizes, the header may hold zero
// or the true value for each, and the data descriptor after the data (located by the
// directory's compressed size) must agree. Absent when every record matches. Reads headers
// and descriptors only, one pass over the directory, reporting the end of each record it
// has checked to `progress` (when given).
std::optional<ZipRecordMismatch> find_zip_record_mismatch(std::string_view bytes,
                                                          const ZipCentralDirectory& directory,
                                                          ReadProgress* progress = nullptr);

}  // namespace feruna
