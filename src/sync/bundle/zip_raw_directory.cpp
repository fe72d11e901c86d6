/*
 * Reads ZIP structures straight from raw bytes, checking lengths against the buffer before reading
 * them. find_end_record locates the end record from the back. read_directory takes the entry count
 * and directory offset from it or, when those are all ones, from the ZIP64 end record its locator
 * names. zip_central_directory walks the central records from that offset, resolving deferred
 * fields through the ZIP64 extra field. The local-record readers work from an offset alone and
 * return nothing for any record that does not fit.
 */
#include "sync/bundle/zip_raw_directory.h"

#include <cstdint>

namespace feruna {
namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kLocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

// Builds the value from its highest byte down; for example, bytes 0x34 0x12 at width 2 give
// 0x1234.
uint64_t little_endian(std::string_view bytes, size_t pos, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[pos + i - 1]);
  }
  return value;
}

bool has_signature(std::string_view bytes, size_t pos, std::string_view signature) {
  // The first test keeps the subtraction from wrapping when pos lies past the end.
  return pos <= bytes.size() && bytes.size() - pos >= signature.size() &&
         bytes.substr(pos, signature.size()) == signature;
}

// Position of the end of central directory record: the last signature whose comment
// reaches exactly to the end of the archive.
std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return std::nullopt;
  // The comment length field is 16 bits, so the record cannot start more than 22 plus 65535 bytes
  // before the end.
  const size_t lowest = bytes.size() > kEndRecordSize + kMaxCommentSize
                            ? bytes.size() - kEndRecordSize - kMaxCommentSize
                            : 0;
  // Scans downward from the last position where a whole record fits, so the highest match wins;
  // for a 100-byte archive the first position tried is 78.
  for (size_t pos = bytes.size() - kEndRecordSize + 1; pos-- > lowest;) {
    if (has_signature(bytes, pos, "PK\x05\x06") &&
        pos + kEndRecordSize + little_endian(bytes, pos + 20, 2) == bytes.size()) {
      return pos;
    }
  }
  return std::nullopt;
}

struct Directory {
  uint64_t entries = 0;
  uint64_t offset = 0;
};

std::optional<Directory> read_directory(std::string_view bytes, size_t end_record) {
  Directory directory{little_endian(bytes, end_record + 10, 2),
                      little_endian(bytes, end_record + 16, 4)};
  // Only an all-ones count or offset sends the reader to the ZIP64 records.
  if (directory.entries != 0xFFFF && directory.offset != 0xFFFFFFFF) return directory;
  // Without a locator, the all-ones values are kept as they stand.
  if (end_record < kLocatorSize || !has_signature(bytes, end_record - kLocatorSize, "PK\x06\x07")) {
    return directory;
  }
  const uint64_t record = little_endian(bytes, end_record - kLocatorSize + 8, 8);
  // A ZIP64 end record needs 56 bytes; its total entry count sits at offset 32 and its directory
  // offset at 48.
  if (record > bytes.size() || bytes.size() - record < 56 ||
      !has_signature(bytes, record, "PK\x06\x06")) {
    return std::nullopt;
  }
  return Directory{little_endian(bytes, record + 32, 8), little_endian(bytes, record + 48, 8)};
}

constexpr uint64_t kDeferred = 0xFFFFFFFF;
constexpr uint64_t kZip64Tag = 1;

// The data of the first extra field tagged `tag`, or absent when there is none or the fields
// before it overrun the extra data.
std::optional<std::string_view> extra_field(std::string_view extra, uint64_t tag) {
  // Each field is a 2-byte tag, a 2-byte length and that many data bytes.
  for (size_t pos = 0; pos + 4 <= extra.size();) {
    const uint64_t length = little_endian(extra, pos + 2, 2);
    if (extra.size() - pos - 4 < length) return std::nullopt;
    if (little_endian(extra, pos, 2) == tag) return extra.substr(pos + 4, length);
    pos += 4 + length;
  }
  return std::nullopt;
}

// The central record's sizes and offset. Its ZIP64 extra field holds, in order, only those
// whose fixed fields are all ones; the record cannot be used when it lacks the offset.
std::optional<ZipCentralEntry> central_entry(std::string_view record, std::string_view name,
                                             std::string_view extra) {
  const auto zip64 = extra_field(extra, kZip64Tag);
  size_t next = 0;
  // next advances for every all-ones field, whether or not the ZIP64 field holds it, because that
  // field stores the deferred values back to back in a fixed order.
  const auto resolve = [&zip64, &next](uint64_t fixed) -> std::optional<uint64_t> {
    if (fixed != kDeferred) return fixed;
    const size_t at = next;
    next += 8;
    if (!zip64 || zip64->size() < at + 8) return std::nullopt;
    return little_endian(*zip64, at, 8);
  };
  ZipCentralEntry entry;
  entry.name = name;
  entry.external_attributes = static_cast<uint32_t>(little_endian(record, 38, 4));
  entry.flags = static_cast<uint16_t>(little_endian(record, 8, 2));
  entry.method = static_cast<uint16_t>(little_endian(record, 10, 2));
  entry.crc32 = static_cast<uint32_t>(little_endian(record, 16, 4));
  // In the ZIP64 field's order: uncompressed size, compressed size, offset.
  entry.uncompressed_size = little_endian(record, 24, 4);
  // A size the ZIP64 field cannot supply keeps its all-ones value instead of failing the entry.
  entry.uncompressed_size = resolve(entry.uncompressed_size).value_or(entry.uncompressed_size);
  entry.compressed_size = little_endian(record, 20, 4);
  entry.compressed_size = resolve(entry.compressed_size).value_or(entry.compressed_size);
  const auto offset = resolve(little_endian(record, 42, 4));
  if (!offset) return std::nullopt;
  entry.local_header_offset = *offset;
  return entry;
}

}  // namespace

std::optional<uint64_t> zip_declared_entry_count(std::string_view bytes) {
  const auto end_record = find_end_record(bytes);
  if (!end_record) return std::nullopt;
  const auto directory = read_directory(bytes, *end_record);
  if (!directory) return std::nullopt;
  return directory->entries;
}

std::optional<ZipCentralDirectory> zip_central_directory(std::string_view bytes) {
  const auto end_record = find_end_record(bytes);
  if (!end_record) return std::nullopt;
  const auto directory = read_directory(bytes, *end_record);
  // Each central record takes at least 46 bytes, so a count above size / 46 cannot fit; a 460-byte
  // archive allows at most 10 entries. This bounds the loop before any record is read.
  if (!directory || directory->entries > bytes.size() / kCentralHeaderSize) return std::nullopt;
  ZipCentralDirectory central{directory->offset, {}};
  uint64_t pos = directory->offset;
  for (uint64_t i = 0; i < directory->entries; ++i) {
    if (pos > bytes.size() || bytes.size() - pos < kCentralHeaderSize ||
        !has_signature(bytes, pos, "PK\x01\x02")) {
      return std::nullopt;
    }
    const uint64_t name_length = little_endian(bytes, pos + 28, 2);
    const uint64_t extra_length = little_endian(bytes, pos + 30, 2);
    const uint64_t rest = name_length + extra_length + little_endian(bytes, pos + 32, 2);
    // The name, extra field and comment must all fit before the end; the comment is skipped but
    // still counted in the step to the next record.
    if (bytes.size() - pos - kCentralHeaderSize < rest) return std::nullopt;
    const auto entry = central_entry(
        bytes.substr(pos, kCentralHeaderSize), bytes.substr(pos + kCentralHeaderSize, name_length),
        bytes.substr(pos + kCentralHeaderSize + name_length, extra_length));
    if (!entry) return std::nullopt;
    central.entries.push_back(*entry);
    pos += kCentralHeaderSize + rest;
  }
  return central;
}

std::optional<ZipLocalHeader> zip_local_header(std::string_view bytes, uint64_t offset) {
  const auto name = zip_local_name(bytes, offset);
  if (!name) return std::nullopt;
  const uint64_t extra_start = offset + kLocalHeaderSize + name->size();
  const uint64_t extra_length = little_endian(bytes, offset + 28, 2);
  // zip_local_name has already kept the name inside the bytes, so extra_start lies within them and
  // this subtraction cannot wrap.
  if (bytes.size() - extra_start < extra_length) return std::nullopt;
  ZipLocalHeader header;
  header.name = *name;
  header.flags = static_cast<uint16_t>(little_endian(bytes, offset + 6, 2));
  header.method = static_cast<uint16_t>(little_endian(bytes, offset + 8, 2));
  header.crc32 = static_cast<uint32_t>(little_endian(bytes, offset + 14, 4));
  header.compressed_size = little_endian(bytes, offset + 18, 4);
  header.uncompressed_size = little_endian(bytes, offset + 22, 4);
  header.data_offset = extra_start + extra_length;
  const auto zip64 = extra_field(bytes.substr(extra_start, extra_length), kZip64Tag);
  // Recorded so the data descriptor is later read with 8-byte sizes when this field is present.
  header.zip64 = zip64.has_value();
  const auto resolve = [&zip64](std::optional<uint64_t>& size, size_t at) {
    if (size != kDeferred) return;
    size = zip64 && zip64->size() >= at + 8 ? std::optional(little_endian(*zip64, at, 8))
                                            : std::nullopt;
  };
  // The local ZIP64 field lists the uncompressed size first, then the compressed size; a deferred
  // size the field does not hold becomes absent.
  resolve(header.uncompressed_size, 0);
  resolve(header.compressed_size, 8);
  return header;
}

std::optional<ZipDataDescriptor> zip_data_descriptor(std::string_view bytes, uint64_t offset,
                                                     bool zip64) {
  // The descriptor signature is optional; when present, it is skipped so the CRC is read after it.
  if (has_signature(bytes, offset, "PK\x07\x08")) offset += 4;
  const size_t width = zip64 ? 8 : 4;
  if (offset > bytes.size() || bytes.size() - offset < 4 + 2 * width) return std::nullopt;
  return ZipDataDescriptor{static_cast<uint32_t>(little_endian(bytes, offset, 4)),
                           little_endian(bytes, offset + 4, width),
                           little_endian(bytes, offset + 4 + width, width), offset + 4 + 2 * width};
}

std::optional<std::string_view> zip_local_name(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < kLocalHeaderSize ||
      !has_signature(bytes, offset, "PK\x03\x04")) {
    return std::nullopt;
  }
  const uint64_t name_length = little_endian(bytes, offset + 26, 2);
  // The bound is checked as a subtraction from a size already known to be large enough, so it
  // cannot overflow.
  if (bytes.size() - offset - kLocalHeaderSize < name_length) return std::nullopt;
  return bytes.substr(offset + kLocalHeaderSize, name_length);
}

std::optional<std::string_view> zip_local_data(std::string_view bytes, uint64_t offset,
                                               uint64_t size) {
  if (!zip_local_name(bytes, offset)) return std::nullopt;
  const uint64_t start = offset + kLocalHeaderSize + little_endian(bytes, offset + 26, 2) +
                         little_endian(bytes, offset + 28, 2);
  // The start comes from the header's own name and extra lengths, not from the central record's.
  if (start > bytes.size() || bytes.size() - start < size) return std::nullopt;
  return bytes.substr(start, size);
}

}  // namespace feruna
