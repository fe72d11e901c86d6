#include "sync/bundle/zip_records.h"

#include <initializer_list>

namespace feruna {
namespace {

constexpr uint32_t kAllOnes32 = 0xFFFFFFFFu;
constexpr uint16_t kAllOnes16 = 0xFFFFu;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint16_t kZip64MadeBy = (3u << 8) | kZipVersionZip64;

void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

void put64(std::string& out, uint64_t value) {
  put32(out, static_cast<uint32_t>(value & 0xFFFFFFFFu));
  put32(out, static_cast<uint32_t>(value >> 32));
}

bool fits(uint64_t value) { return value <= kZipClassicMaxField; }

uint32_t classic(uint64_t value) { return fits(value) ? static_cast<uint32_t>(value) : kAllOnes32; }

// The ZIP64 extra field holding `values` in the order the format fixes, or nothing.
std::string zip64_extra(std::initializer_list<uint64_t> values) {
  if (values.size() == 0) return {};
  std::string out;
  put16(out, kZip64ExtraId);
  put16(out, static_cast<uint32_t>(values.size() * 8));
  for (uint64_t value : values) put64(out, value);
  return out;
}

// The fields local header and central record share, from "version needed" to the extra
// field's length; the ZIP64 extra stands in for sizes that do not fit, both or none.
void put_common_fields(std::string& out, const ZipRecordEntry& entry, bool zip64_sizes,
                       size_t extra_size) {
  put16(out, extra_size > 0 ? kZipVersionZip64 : kZipVersionClassic);
  put16(out, entry.flags);
  put16(out, entry.method);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, entry.crc32);
  put32(out, zip64_sizes ? kAllOnes32 : static_cast<uint32_t>(entry.compressed_size));
  put32(out, zip64_sizes ? kAllOnes32 : static_cast<uint32_t>(entry.size));
  put16(out, static_cast<uint32_t>(entry.name.size()));
  put16(out, static_cast<uint32_t>(extra_size));
}

bool needs_zip64_sizes(const ZipRecordEntry& entry) {
  return !fits(entry.size) || !fits(entry.compressed_size);
}

}  // namespace

std::string zip_local_header(const ZipRecordEntry& entry) {
  const bool zip64 = needs_zip64_sizes(entry);
  const std::string extra = zip64 ? zip64_extra({entry.size, entry.compressed_size}) : "";
  std::string out;
  out.reserve(30 + entry.name.size() + extra.size());
  put32(out, 0x04034b50);
  put_common_fields(out, entry, zip64, extra.size());
  out += entry.name;
  return out + extra;
}

std::string zip_central_record(const ZipRecordEntry& entry) {
  const bool zip64_offset = !fits(entry.local_header_offset);
  // An offset's field carries the sizes too: Info-ZIP's unzip 6 reads a lone offset that
  // follows an entry with large sizes as sizes.
  const bool zip64_sizes = needs_zip64_sizes(entry) || zip64_offset;
  std::string extra;
  if (zip64_offset) {
    extra = zip64_extra({entry.size, entry.compressed_size, entry.local_header_offset});
  } else if (zip64_sizes) {
    extra = zip64_extra({entry.size, entry.compressed_size});
  }
  std::string out;
  out.reserve(46 + entry.name.size() + extra.size());
  put32(out, 0x02014b50);
  put16(out, extra.empty() ? entry.made_by : (entry.made_by & 0xFF00u) | kZipVersionZip64);
  put_common_fields(out, entry, zip64_sizes, extra.size());
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, entry.external_attributes);
  put32(out, classic(entry.local_header_offset));
  out += entry.name;
  return out + extra;
}

std::string zip_end_records(uint64_t entry_count, uint64_t directory_size,
                            uint64_t directory_offset) {
  std::string out;
  const bool zip64 =
      entry_count > kZipClassicMaxEntries || !fits(directory_size) || !fits(directory_offset);
  if (zip64) {
    put32(out, 0x06064b50);
    put64(out, 44);  // the record's size after this field
    put16(out, kZip64MadeBy);
    put16(out, kZipVersionZip64);
    put32(out, 0);  // this disk
    put32(out, 0);  // disk of the directory
    put64(out, entry_count);
    put64(out, entry_count);
    put64(out, directory_size);
    put64(out, directory_offset);
    put32(out, 0x07064b50);
    put32(out, 0);  // disk of the ZIP64 end record
    put64(out, directory_offset + directory_size);
    put32(out, 1);  // disks in all
  }
  const uint16_t count =
      entry_count > kZipClassicMaxEntries ? kAllOnes16 : static_cast<uint16_t>(entry_count);
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the directory
  put16(out, count);
  put16(out, count);
  put32(out, classic(directory_size));
  put32(out, classic(directory_offset));
  put16(out, 0);  // comment length
  return out;
}

}  // namespace feruna
