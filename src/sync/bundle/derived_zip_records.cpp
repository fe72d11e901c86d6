#include "sync/bundle/derived_zip_records.h"

namespace feruna {
namespace {

constexpr uint16_t kVersionNeeded = 20;               // 2.0: DEFLATE and directories
constexpr uint16_t kVersionMadeBy = (3u << 8) | 63u;  // Unix, 6.3, as libzip writes it
constexpr uint16_t kFastDeflateFlag = 0x0004;         // level 1 was asked for
constexpr uint16_t kUtf8NameFlag = 0x0800;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kDosTime = 0x0000;  // 00:00:00
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr uint32_t kFileAttributes = (0100000u | 0644u) << 16;
constexpr uint32_t kDirectoryAttributes = ((0040000u | 0755u) << 16) | 0x10u;

void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// libzip's guess: printable ASCII (with tab, CR and LF) needs no flag; otherwise a name made of
// well-formed UTF-8 sequences is flagged as UTF-8, and anything else is left as code page 437.
bool needs_utf8_flag(std::string_view name) {
  bool ascii = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte > 31 && byte < 128) || byte == '\r' || byte == '\n' || byte == '\t') continue;
    ascii = false;
    size_t continuation = 0;
    if ((byte & 0xE0) == 0xC0) {
      continuation = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      continuation = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      continuation = 3;
    } else {
      return false;
    }
    if (i + continuation >= name.size()) return false;
    for (size_t j = 1; j <= continuation; ++j) {
      if ((static_cast<unsigned char>(name[i + j]) & 0xC0) != 0x80) return false;
    }
    i += continuation;
  }
  return !ascii;
}

uint16_t flags(const DerivedZipEntry& entry) {
  return static_cast<uint16_t>((entry.directory ? 0 : kFastDeflateFlag) |
                               (needs_utf8_flag(entry.name) ? kUtf8NameFlag : 0));
}

// The fields local header and central record share, from "version needed" to the extra
// field length.
void put_common_fields(std::string& out, const DerivedZipEntry& entry) {
  put16(out, kVersionNeeded);
  put16(out, flags(entry));
  put16(out, entry.directory ? kMethodStore : kMethodDeflate);
  put16(out, kDosTime);
  put16(out, kDosDate);
  put32(out, entry.crc32);
  put32(out, entry.compressed_size);
  put32(out, entry.size);
  put16(out, static_cast<uint32_t>(entry.name.size()));
  put16(out, 0);  // extra field length
}

}  // namespace

std::string derived_local_header(const DerivedZipEntry& entry) {
  std::string out;
  out.reserve(30 + entry.name.size());
  put32(out, 0x04034b50);
  put_common_fields(out, entry);
  return out + entry.name;
}

std::string derived_central_record(const DerivedZipEntry& entry) {
  std::string out;
  out.reserve(46 + entry.name.size());
  put32(out, 0x02014b50);
  put16(out, kVersionMadeBy);
  put_common_fields(out, entry);
  put16(out, 0);  // comment length
  put16(out, 0);  // disk number
  put16(out, 0);  // internal attributes
  put32(out, entry.directory ? kDirectoryAttributes : kFileAttributes);
  put32(out, entry.local_header_offset);
  return out + entry.name;
}

std::string derived_end_record(uint16_t entry_count, uint32_t directory_size,
                               uint32_t directory_offset) {
  std::string out;
  out.reserve(22);
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the directory
  put16(out, entry_count);
  put16(out, entry_count);
  put32(out, directory_size);
  put32(out, directory_offset);
  put16(out, 0);  // comment length
  return out;
}

}  // namespace feruna
