/*
 * Opens an in-memory ZIP archive read-only through libzip and serves its entry count, per-entry
 * metadata and bounded reads of entry data. `open` builds a buffer source over the caller's bytes
 * and gives it to `zip_open_from_source`, which owns it from then on; on failure the source is
 * freed here. `entry` and `read` each open the entry's data stream by index, and `ZipFilePtr`
 * closes it on every return path. The destructor discards the archive without writing anything
 * back.
 */
#include "sync/bundle/zip_reader.h"

#include <algorithm>
#include <memory>

#include "sync/bundle/zip_buffer_source.h"

namespace feruna {
namespace {

struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFilePtr = std::unique_ptr<zip_file_t, ZipFileCloser>;

}  // namespace

Result<ZipReader, std::string> ZipReader::open(std::string_view bytes) {
  FERUNA_TRY(auto* source, zip_buffer_source(bytes));
  zip_error_t error;
  zip_error_init(&error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // A failed open leaves the source with the caller, so it is freed here.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_err(std::move(text));
  }
  zip_error_fini(&error);
  return ZipReader(archive);
}

ZipReader::~ZipReader() {
  // A moved-from reader holds null and discards nothing.
  if (archive_ != nullptr) zip_discard(archive_);
}

uint64_t ZipReader::entry_count() const {
  const zip_int64_t count = zip_get_num_entries(archive_, 0);
  // A negative count, libzip's error result, is reported as an empty archive.
  return count < 0 ? 0 : static_cast<uint64_t>(count);
}

Result<ZipReader::Entry, std::string> ZipReader::entry(uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // ZIP_FL_ENC_RAW returns the name's stored bytes with no encoding conversion.
  if (zip_stat_index(archive_, index, ZIP_FL_ENC_RAW, &stat) != 0) {
    return make_err(std::string(zip_strerror(archive_)));
  }
  // Opening the stream makes an entry with an unknown method or encryption fail here; it is closed
  // again on return.
  ZipFilePtr file(zip_fopen_index(archive_, index, 0));
  if (!file) return make_err(std::string(zip_strerror(archive_)));
  Entry entry;
  if (stat.valid & ZIP_STAT_NAME) entry.name = stat.name;
  if (stat.valid & ZIP_STAT_SIZE) entry.size = stat.size;
  constexpr zip_uint64_t kStoredFields = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD |
                                         ZIP_STAT_ENCRYPTION_METHOD | ZIP_STAT_CRC;
  // True only when every field it depends on is valid, the method is store, there is no encryption
  // and the compressed size equals the size.
  entry.stored = (stat.valid & kStoredFields) == kStoredFields &&
                 stat.comp_method == ZIP_CM_STORE && stat.encryption_method == ZIP_EM_NONE &&
                 stat.comp_size == stat.size;
  if (stat.valid & ZIP_STAT_CRC) entry.crc32 = stat.crc;
  return entry;
}

Result<std::string, std::string> ZipReader::read(uint64_t index, uint64_t max_bytes) const {
  ZipFilePtr file(zip_fopen_index(archive_, index, 0));
  if (!file) return make_err(std::string(zip_strerror(archive_)));
  constexpr uint64_t kChunk = 64 * 1024;
  std::string data;
  // With max_bytes 100000, the first pass asks for 65536 bytes and the second for 34464; the loop
  // then stops even if the stream has more.
  while (data.size() < max_bytes) {
    const uint64_t want = std::min<uint64_t>(kChunk, max_bytes - data.size());
    const size_t old_size = data.size();
    data.resize(old_size + want);
    const zip_int64_t got = zip_fread(file.get(), data.data() + old_size, want);
    if (got < 0) return make_err(std::string(zip_file_strerror(file.get())));
    // Trims the buffer back to what was actually read; a zero read means end of stream.
    data.resize(old_size + static_cast<size_t>(got));
    if (got == 0) break;
  }
  return data;
}

}  // namespace feruna
