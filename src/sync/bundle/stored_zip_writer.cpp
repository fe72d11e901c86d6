#include "sync/bundle/stored_zip_writer.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/system_error_text.h"

namespace feruna {
namespace {

constexpr uint64_t kMaxField = 0xFFFFFFFEu;
constexpr uint32_t kMaxEntries = 0xFFFEu;
constexpr uint16_t kVersion = 20;
constexpr uint16_t kMadeByUnix = (3u << 8) | kVersion;
constexpr uint16_t kDosDate = 0x0021;  // 1980-01-01, at 00:00:00
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint64_t kCrcOffset = 14;  // in the local header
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

// CRC-32 and the two sizes, as both headers hold them.
std::string crc_and_sizes(uint32_t crc, uint32_t size) {
  std::string out;
  put32(out, crc);
  put32(out, size);
  put32(out, size);
  return out;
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
  out += crc_and_sizes(crc, size);
  put16(out, static_cast<uint32_t>(name.size()));
  return out;
}

}  // namespace

Result<Unit, std::string> StoredZipWriter::write_at(uint64_t offset, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      return make_err("could not write export archive: " + path_ + ": " + system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(count));
    offset += static_cast<uint64_t>(count);
  }
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::begin_entry(std::string_view name) {
  const uint64_t header_size = 30 + name.size();
  if (entries_ >= kMaxEntries || name.size() > 0xFFFF || offset_ + header_size > kMaxField) {
    return make_err(std::string(kTooLarge));
  }
  std::string header;
  put32(header, 0x04034b50);
  header += common_fields(name, 0, 0);
  put16(header, 0);  // no extra field
  header += name;
  FERUNA_RETURN_IF_ERROR(write_at(offset_, header));
  name_ = std::string(name);
  header_offset_ = offset_;
  offset_ += header_size;
  size_ = 0;
  crc_ = 0;
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::append(std::string_view bytes) {
  if (offset_ + bytes.size() > kMaxField) return make_err(std::string(kTooLarge));
  FERUNA_RETURN_IF_ERROR(write_at(offset_, bytes));
  crc_ = libdeflate_crc32(crc_, bytes.data(), bytes.size());
  offset_ += bytes.size();
  size_ += bytes.size();
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::end_entry() {
  const auto size = static_cast<uint32_t>(size_);
  FERUNA_RETURN_IF_ERROR(write_at(header_offset_ + kCrcOffset, crc_and_sizes(crc_, size)));
  put32(directory_, 0x02014b50);
  put16(directory_, kMadeByUnix);
  directory_ += common_fields(name_, crc_, size);
  for (int field = 0; field < 4; ++field) put16(directory_, 0);  // extra, comment, disk, internal
  put32(directory_, 0100644u << 16);
  put32(directory_, static_cast<uint32_t>(header_offset_));
  directory_ += name_;
  ++entries_;
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::add(std::string_view name, std::string_view data) {
  FERUNA_RETURN_IF_ERROR(begin_entry(name));
  FERUNA_RETURN_IF_ERROR(append(data));
  return end_entry();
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
  FERUNA_RETURN_IF_ERROR(write_at(offset_, directory_ + end));
  return offset_ + directory_.size() + end.size();
}

}  // namespace feruna
