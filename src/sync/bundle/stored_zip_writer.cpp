#include "sync/bundle/stored_zip_writer.h"

#include <algorithm>

#include "sync/bundle/level_one_deflate.h"

namespace feruna {
namespace {

constexpr uint64_t kMaxField = 0xFFFFFFFEu;
constexpr uint32_t kMaxEntries = 0xFFFEu;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kMadeByUnix = (3u << 8) | kVersion;
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01, at 00:00:00
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr std::string_view kTooLarge = "export archive is too large for a ZIP file without ZIP64";

void put16(std::string& out, uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

uint16_t name_flags(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  return ascii ? 0 : kUtf8Flag;
}

// The fields local header and central record share, from "version needed" to the name
// length.
std::string common_fields(std::string_view name, uint32_t crc, uint32_t size) {
  std::string out;
  put16(out, kVersion);
  put16(out, name_flags(name));
  put16(out, 0);  // stored
  put16(out, 0);  // 00:00:00
  put16(out, kDosDate);
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  put16(out, static_cast<uint32_t>(name.size()));
  return out;
}

}  // namespace

Result<Unit, std::string> StoredZipWriter::add(std::string_view name, std::string_view data) {
  const uint64_t header_size = 30 + name.size();
  if (entries_ >= kMaxEntries || data.size() > kMaxField || name.size() > 0xFFFF ||
      offset_ + header_size + data.size() > kMaxField) {
    return make_err(std::string(kTooLarge));
  }
  const std::string fields =
      common_fields(name, zip_crc32(data), static_cast<uint32_t>(data.size()));
  std::string header;
  put32(header, 0x04034b50);
  header += fields;
  put16(header, 0);  // no extra field
  header += name;
  FERUNA_RETURN_IF_ERROR(sink_(header));
  FERUNA_RETURN_IF_ERROR(sink_(data));
  put32(directory_, 0x02014b50);
  put16(directory_, kMadeByUnix);
  directory_ += fields;
  for (int field = 0; field < 4; ++field) put16(directory_, 0);  // extra, comment, disk, internal
  put32(directory_, 0100644u << 16);
  put32(directory_, static_cast<uint32_t>(offset_));
  directory_ += name;
  offset_ += header_size + data.size();
  ++entries_;
  return Unit{};
}

Result<uint64_t, std::string> StoredZipWriter::finish() {
  if (offset_ + directory_.size() > kMaxField) return make_err(std::string(kTooLarge));
  std::string end;
  put32(end, 0x06054b50);
  put32(end, 0);  // this disk and the directory's disk
  put16(end, entries_);
  put16(end, entries_);
  put32(end, static_cast<uint32_t>(directory_.size()));
  put32(end, static_cast<uint32_t>(offset_));
  put16(end, 0);  // no comment
  FERUNA_RETURN_IF_ERROR(sink_(directory_));
  FERUNA_RETURN_IF_ERROR(sink_(end));
  return offset_ + directory_.size() + end.size();
}

}  // namespace feruna
