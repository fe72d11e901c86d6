/*
 * Writes ZIP archives of stored entries through a byte sink and predicts their length.
 * stored_entry builds the one record shape used throughout, so stored_zip_length, begin_entry and
 * end_entry agree byte for byte. A writer keeps a running offset across all writes. begin_entry
 * fixes an entry's declared size and CRC, append checks each piece against them and continues the
 * CRC, end_entry adds the central record, and finish writes the directory and end records.
 */
#include "sync/bundle/stored_zip_writer.h"

#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "base/system_error_text.h"
#include "sync/bundle/zip_records.h"

namespace feruna {
namespace {

// The high byte names Unix as the host, so readers take the upper half of the external attributes
// as a Unix mode.
constexpr uint16_t kMadeByUnix = (3u << 8) | kZipVersionClassic;
constexpr uint16_t kUtf8Flag = 0x0800;
constexpr uint32_t kFileAttributes = 0100644u << 16;

uint16_t name_flags(std::string_view name) {
  const bool ascii = std::all_of(name.begin(), name.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // For example, "deck.zip" gets 0, while any name holding a byte of 0x80 or above gets the UTF-8
  // flag.
  return ascii ? 0 : kUtf8Flag;
}

ZipRecordEntry stored_entry(std::string_view name, uint64_t size, uint32_t crc, uint64_t offset) {
  // Method 0 with equal compressed and uncompressed sizes marks the entry as stored.
  return ZipRecordEntry{name, kMadeByUnix, name_flags(name), 0,     crc,
                        size, size,        kFileAttributes,  offset};
}

}  // namespace

uint32_t zip_crc32(uint32_t crc, std::string_view bytes) {
  return libdeflate_crc32(crc, bytes.data(), bytes.size());
}

ZipByteSink zip_file_sink(int fd, std::string path) {
  // The offset is shared, so every copy of the returned function continues from where the last
  // write ended.
  auto offset = std::make_shared<uint64_t>(0);
  return [fd, path = std::move(path), offset](std::string_view bytes) -> Result<Unit, std::string> {
    while (!bytes.empty()) {
      const ssize_t count = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(*offset));
      // An interrupted call is retried; a short count makes the loop write the rest at the
      // advanced offset.
      if (count < 0 && errno == EINTR) continue;
      if (count < 0) {
        return make_err("could not write export archive: " + path + ": " +
                        system_error_text(errno));
      }
      bytes.remove_prefix(static_cast<size_t>(count));
      *offset += static_cast<uint64_t>(count);
    }
    return Unit{};
  };
}

uint64_t stored_zip_length(const std::vector<StoredZipEntrySize>& entries) {
  uint64_t offset = 0;
  uint64_t directory = 0;
  for (const StoredZipEntrySize& entry : entries) {
    // The CRC is passed as 0 because only the records' lengths are used here; the offsets match
    // the ones the writer would record.
    const ZipRecordEntry record = stored_entry(entry.name, entry.size, 0, offset);
    offset += zip_local_header(record).size() + entry.size;
    directory += zip_central_record(record).size();
  }
  return offset + directory + zip_end_records(entries.size(), directory, offset).size();
}

Result<Unit, std::string> StoredZipWriter::write(std::string_view bytes) {
  FERUNA_RETURN_IF_ERROR(sink_(bytes));
  offset_ += bytes.size();
  return Unit{};
}

std::string StoredZipWriter::undeclared() const {
  return "export archive entry " + name_ + " does not hold the " + std::to_string(declared_size_) +
         " bytes of CRC-32 " + std::to_string(declared_crc_) + " it declared";
}

Result<Unit, std::string> StoredZipWriter::begin_entry(std::string_view name, uint64_t size,
                                                       uint32_t crc) {
  // Local and central records hold the name's length in 16 bits.
  if (name.size() > 0xFFFF) {
    return make_err("export archive entry name is too long: " + std::to_string(name.size()) +
                    " bytes");
  }
  name_ = std::string(name);
  header_offset_ = offset_;
  declared_size_ = size;
  declared_crc_ = crc;
  size_ = 0;
  crc_ = 0;
  // The local header is built with offset 0 because it has no offset field; header_offset_ keeps
  // the real offset for the central record.
  return write(zip_local_header(stored_entry(name, size, crc, 0)));
}

Result<Unit, std::string> StoredZipWriter::append(std::string_view bytes) {
  // The entry's declared size bounds what may follow its header.
  if (bytes.size() > declared_size_ - size_) return make_err(undeclared());
  FERUNA_RETURN_IF_ERROR(write(bytes));
  crc_ = zip_crc32(crc_, bytes);
  size_ += bytes.size();
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::end_entry() {
  if (size_ != declared_size_ || crc_ != declared_crc_) return make_err(undeclared());
  // The central record is built from what was written, which equals what was declared once the
  // check above passes.
  directory_ += zip_central_record(stored_entry(name_, size_, crc_, header_offset_));
  ++entries_;
  return Unit{};
}

Result<Unit, std::string> StoredZipWriter::add(std::string_view name, std::string_view data) {
  FERUNA_RETURN_IF_ERROR(begin_entry(name, data.size(), zip_crc32(0, data)));
  FERUNA_RETURN_IF_ERROR(append(data));
  return end_entry();
}

Result<uint64_t, std::string> StoredZipWriter::finish() {
  // The central directory starts where the last entry ended, and the end records point at that
  // offset.
  const uint64_t directory_offset = offset_;
  FERUNA_RETURN_IF_ERROR(write(directory_));
  FERUNA_RETURN_IF_ERROR(write(zip_end_records(entries_, directory_.size(), directory_offset)));
  return offset_;
}

}  // namespace feruna
