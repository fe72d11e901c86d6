/*
 * Walks the local records in central-directory order and reports the first place they disagree
 * with the directory. find_zip_record_mismatch tracks the offset where the next record must start.
 * record_end checks one record's header through header_fault and, when the descriptor flag is set,
 * its data descriptor through descriptor_fault, then returns where the record ends. All checks
 * read within the archive cut at the directory's offset, so a record that reaches into the
 * directory is caught.
 */
#include "sync/bundle/zip_local_records.h"

#include <algorithm>
#include <cstdint>

#include "base/result.h"

namespace feruna {
namespace {

constexpr uint16_t kDescriptorFlag = 0x0008;

using Fault = ZipRecordFault;

std::optional<Fault> header_fault(const ZipLocalHeader& local, const ZipCentralEntry& central) {
  if (local.name != central.name) return Fault::LocalName;
  if (local.flags != central.flags) return Fault::LocalFlags;
  if (local.method != central.method) return Fault::LocalMethod;
  // Producers that write a descriptor leave zero in the header, or the value they knew then.
  const bool deferred = (local.flags & kDescriptorFlag) != 0;
  const auto agrees = [deferred](std::optional<uint64_t> value, uint64_t expected) {
    // A value the header could not resolve is absent and never agrees. With the flag set, a
    // compressed size of 0 against a directory size of 512 still passes.
    return value == expected || (deferred && value == 0);
  };
  if (!agrees(local.crc32, central.crc32)) return Fault::LocalCrc32;
  if (!agrees(local.compressed_size, central.compressed_size)) return Fault::LocalCompressedSize;
  if (!agrees(local.uncompressed_size, central.uncompressed_size)) {
    return Fault::LocalUncompressedSize;
  }
  return std::nullopt;
}

std::optional<Fault> descriptor_fault(const ZipDataDescriptor& descriptor,
                                      const ZipCentralEntry& central) {
  if (descriptor.crc32 != central.crc32) return Fault::DescriptorCrc32;
  if (descriptor.compressed_size != central.compressed_size) {
    return Fault::DescriptorCompressedSize;
  }
  if (descriptor.uncompressed_size != central.uncompressed_size) {
    return Fault::DescriptorUncompressedSize;
  }
  return std::nullopt;
}

// Checks the entry's local record, which starts where the directory says, and returns the
// offset just past it. `records` is the archive up to the central directory.
Result<uint64_t, Fault> record_end(std::string_view bytes, std::string_view records,
                                   const ZipCentralEntry& central) {
  const auto local = zip_local_header(bytes, central.local_header_offset);
  if (!local) {
    // A header whose extra field runs past the archive's end runs past the directory too.
    const bool named = zip_local_name(bytes, central.local_header_offset).has_value();
    return make_err(named ? Fault::OverlapsDirectory : Fault::LocalName);
  }
  // The data must start at or before the directory's offset. The next check then keeps the data
  // itself inside that range, written as a subtraction so the sum cannot overflow.
  if (local->data_offset > records.size()) return make_err(Fault::OverlapsDirectory);
  if (const auto fault = header_fault(*local, central)) return make_err(*fault);
  if (records.size() - local->data_offset < central.compressed_size) {
    return make_err(Fault::OverlapsDirectory);
  }
  const uint64_t data_end = local->data_offset + central.compressed_size;
  if ((local->flags & kDescriptorFlag) == 0) return data_end;
  // The descriptor's sizes are read 8 bytes wide when the local header carries a ZIP64 field, and
  // 4 bytes wide otherwise.
  const auto descriptor = zip_data_descriptor(records, data_end, local->zip64);
  if (!descriptor) return make_err(Fault::OverlapsDirectory);
  if (const auto fault = descriptor_fault(*descriptor, central)) return make_err(*fault);
  return descriptor->end;
}

}  // namespace

std::optional<ZipRecordMismatch> find_zip_record_mismatch(std::string_view bytes,
                                                          const ZipCentralDirectory& directory,
                                                          ReadProgress* progress) {
  // The cut is capped at the archive's size, so a directory offset past the end cannot reach
  // beyond the bytes.
  const std::string_view records =
      bytes.substr(0, std::min<uint64_t>(directory.offset, bytes.size()));
  uint64_t next = 0;
  for (size_t index = 0; index < directory.entries.size(); ++index) {
    const ZipCentralEntry& central = directory.entries[index];
    // Records must follow one another with no gap: after a record ending at 120, for example, the
    // next header must start at exactly 120.
    if (central.local_header_offset > next) {
      return ZipRecordMismatch{Fault::UnlistedDataBefore, index};
    }
    if (central.local_header_offset < next) {
      return ZipRecordMismatch{Fault::OverlapsPrevious, index};
    }
    const auto end = record_end(bytes, records, central);
    if (!end) return ZipRecordMismatch{end.error(), index};
    next = *end;
    report_passed(progress, records.data() + next);
  }
  // Bytes between the last record and the directory belong to no entry, so the index is left
  // absent.
  if (next != directory.offset) return ZipRecordMismatch{Fault::UnlistedDataAtEnd, std::nullopt};
  return std::nullopt;
}

}  // namespace feruna
