#include "sync/bundle/zip_raw_directory.h"

#include <cstdint>

namespace feruna {
namespace {

constexpr size_t kEndRecordSize = 22;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kLocatorSize = 20;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;

uint64_t little_endian(std::string_view bytes, size_t pos, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i > 0; --i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[pos + i - 1]);
  }
  return value;
}

bool has_signature(std::string_view bytes, size_t pos, std::string_view signature) {
  return pos + signature.size() <= bytes.size() && bytes.substr(pos, signature.size()) == signature;
}

// Position of the end of central directory record: the last signature whose comment
// reaches exactly to the end of the archive.
std::optional<size_t> find_end_record(std::string_view bytes) {
  if (bytes.size() < kEndRecordSize) return std::nullopt;
  const size_t lowest = bytes.size() > kEndRecordSize + kMaxCommentSize
                            ? bytes.size() - kEndRecordSize - kMaxCommentSize
                            : 0;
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
  if (directory.entries != 0xFFFF && directory.offset != 0xFFFFFFFF) return directory;
  if (end_record < kLocatorSize || !has_signature(bytes, end_record - kLocatorSize, "PK\x06\x07")) {
    return directory;
  }
  const uint64_t record = little_endian(bytes, end_record - kLocatorSize + 8, 8);
  if (record > bytes.size() || bytes.size() - record < 56 ||
      !has_signature(bytes, record, "PK\x06\x06")) {
    return std::nullopt;
  }
  return Directory{little_endian(bytes, record + 32, 8), little_endian(bytes, record + 48, 8)};
}

// The record's local header offset; 0xFFFFFFFF defers to the ZIP64 extra field (tag 1),
// which holds, in order, only the sizes and the offset whose fixed fields are all ones.
std::optional<uint64_t> local_header_offset(std::string_view record, std::string_view extra) {
  const uint64_t offset = little_endian(record, 42, 4);
  if (offset != 0xFFFFFFFF) return offset;
  size_t skip = 0;
  if (little_endian(record, 24, 4) == 0xFFFFFFFF) skip += 8;  // uncompressed size
  if (little_endian(record, 20, 4) == 0xFFFFFFFF) skip += 8;  // compressed size
  for (size_t pos = 0; pos + 4 <= extra.size();) {
    const uint64_t tag = little_endian(extra, pos, 2);
    const uint64_t length = little_endian(extra, pos + 2, 2);
    if (extra.size() - pos - 4 < length) return std::nullopt;
    if (tag == 1) {
      if (length < skip + 8) return std::nullopt;
      return little_endian(extra, pos + 4 + skip, 8);
    }
    pos += 4 + length;
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> zip_declared_entry_count(std::string_view bytes) {
  const auto end_record = find_end_record(bytes);
  if (!end_record) return std::nullopt;
  const auto directory = read_directory(bytes, *end_record);
  if (!directory) return std::nullopt;
  return directory->entries;
}

std::optional<std::vector<ZipCentralEntry>> zip_central_entries(std::string_view bytes) {
  const auto end_record = find_end_record(bytes);
  if (!end_record) return std::nullopt;
  const auto directory = read_directory(bytes, *end_record);
  if (!directory || directory->entries > bytes.size() / kCentralHeaderSize) return std::nullopt;
  std::vector<ZipCentralEntry> entries;
  uint64_t pos = directory->offset;
  for (uint64_t i = 0; i < directory->entries; ++i) {
    if (pos > bytes.size() || bytes.size() - pos < kCentralHeaderSize ||
        !has_signature(bytes, pos, "PK\x01\x02")) {
      return std::nullopt;
    }
    const uint64_t name_length = little_endian(bytes, pos + 28, 2);
    const uint64_t extra_length = little_endian(bytes, pos + 30, 2);
    const uint64_t rest = name_length + extra_length + little_endian(bytes, pos + 32, 2);
    if (bytes.size() - pos - kCentralHeaderSize < rest) return std::nullopt;
    const auto offset =
        local_header_offset(bytes.substr(pos, kCentralHeaderSize),
                            bytes.substr(pos + kCentralHeaderSize + name_length, extra_length));
    if (!offset) return std::nullopt;
    entries.push_back({bytes.substr(pos + kCentralHeaderSize, name_length),
                       static_cast<uint32_t>(little_endian(bytes, pos + 38, 4)), *offset});
    pos += kCentralHeaderSize + rest;
  }
  return entries;
}

std::optional<std::string_view> zip_local_name(std::string_view bytes, uint64_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < kLocalHeaderSize ||
      !has_signature(bytes, offset, "PK\x03\x04")) {
    return std::nullopt;
  }
  const uint64_t name_length = little_endian(bytes, offset + 26, 2);
  if (bytes.size() - offset - kLocalHeaderSize < name_length) return std::nullopt;
  return bytes.substr(offset + kLocalHeaderSize, name_length);
}

}  // namespace feruna
