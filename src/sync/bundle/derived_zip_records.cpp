/*
 * Builds every record of a derived archive from a DerivedZipEntry by filling in the fixed
 * settings: version made by, flags, method and Unix attributes. The result is handed to
 * zip_records.h's writers. Files and directories differ only in flags, method and attributes.
 */
#include "sync/bundle/derived_zip_records.h"

#include "sync/bundle/zip_records.h"

namespace feruna {
namespace {

// High byte 3 names Unix as the host; low byte 63 is spec version 6.3.
constexpr uint16_t kVersionMadeBy = (3u << 8) | 63u;  // Unix, 6.3, as libzip writes it
constexpr uint16_t kFastDeflateFlag = 0x0004;         // level 1 was asked for
constexpr uint16_t kUtf8NameFlag = 0x0800;
constexpr uint16_t kMethodStore = 0;
constexpr uint16_t kMethodDeflate = 8;
// The Unix mode sits in the high 16 bits: regular-file type 0100000 with permissions 0644.
constexpr uint32_t kFileAttributes = (0100000u | 0644u) << 16;
// Directory type 0040000 with 0755 in the high half, plus the MS-DOS directory attribute 0x10 in
// the low byte.
constexpr uint32_t kDirectoryAttributes = ((0040000u | 0755u) << 16) | 0x10u;

// libzip's guess: printable ASCII (with tab, CR and LF) needs no flag; otherwise a name made of
// well-formed UTF-8 sequences is flagged as UTF-8, and anything else is left as code page 437.
bool needs_utf8_flag(std::string_view name) {
  // Stays true only when every byte is plain; then the name is returned as needing no flag.
  bool ascii = true;
  for (size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    if ((byte > 31 && byte < 128) || byte == '\r' || byte == '\n' || byte == '\t') continue;
    ascii = false;
    size_t continuation = 0;
    // The lead byte gives the continuation count: 0xC3 gives 1, 0xE2 gives 2, 0xF0 gives 3. A
    // stray 0x80–0xBF or a byte of 0xF8 and up is not UTF-8.
    if ((byte & 0xE0) == 0xC0) {
      continuation = 1;
    } else if ((byte & 0xF0) == 0xE0) {
      continuation = 2;
    } else if ((byte & 0xF8) == 0xF0) {
      continuation = 3;
    } else {
      return false;
    }
    // A sequence cut off by the end fails. For "a\xC3", i=1 and 1+1 >= 2.
    if (i + continuation >= name.size()) return false;
    for (size_t j = 1; j <= continuation; ++j) {
      if ((static_cast<unsigned char>(name[i + j]) & 0xC0) != 0x80) return false;
    }
    i += continuation;
  }
  return !ascii;
}

uint16_t flags(const DerivedZipEntry& entry) {
  // Directories are stored, not deflated, so they never carry the level-1 flag.
  return static_cast<uint16_t>((entry.directory ? 0 : kFastDeflateFlag) |
                               (needs_utf8_flag(entry.name) ? kUtf8NameFlag : 0));
}

ZipRecordEntry record_of(const DerivedZipEntry& entry) {
  return ZipRecordEntry{entry.name,
                        kVersionMadeBy,
                        flags(entry),
                        entry.directory ? kMethodStore : kMethodDeflate,
                        entry.crc32,
                        entry.compressed_size,
                        entry.size,
                        entry.directory ? kDirectoryAttributes : kFileAttributes,
                        entry.local_header_offset};
}

}  // namespace

std::string derived_local_header(const DerivedZipEntry& entry) {
  return zip_local_header(record_of(entry));
}

std::string derived_central_record(const DerivedZipEntry& entry) {
  return zip_central_record(record_of(entry));
}

std::string derived_end_record(uint16_t entry_count, uint32_t directory_size,
                               uint32_t directory_offset) {
  return zip_end_records(entry_count, directory_size, directory_offset);
}

}  // namespace feruna
