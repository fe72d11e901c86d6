/*
 * Wraps a libzip archive that writes into an in-memory string target. create opens the archive
 * over the target's source. The add methods register entries and pin their time, attributes and
 * compression. finish closes the archive, which reads every entry source at that point, and takes
 * the target's bytes. archive_ becomes null whenever the archive is closed or discarded, and the
 * destructor discards any archive still open.
 */
#include "sync/bundle/zip_memory_writer.h"

#include <sys/stat.h>

#include "base/result.h"
#include "sync/bundle/zip_buffer_source.h"

namespace feruna {
namespace {

// MS-DOS date and time of 1980-01-01 00:00:00, the earliest a ZIP entry can hold.
constexpr zip_uint16_t kDosTime = 0x0000;
constexpr zip_uint16_t kDosDate = 0x0021;

std::string error_text(zip_error_t* error) {
  std::string text = zip_error_strerror(error);
  zip_error_fini(error);
  return text;
}

}  // namespace

Result<ZipMemoryWriter, std::string> ZipMemoryWriter::create(size_t size_hint) {
  FERUNA_TRY(auto target, ZipStringTarget::create(size_hint));
  zip_error_t error;
  zip_error_init(&error);
  // The archive takes a reference of its own; the target keeps its first one.
  zip_source_keep(target.source());
  // ZIP_TRUNCATE starts from an empty archive instead of reading whatever the target holds.
  zip_t* archive = zip_open_from_source(target.source(), ZIP_TRUNCATE, &error);
  if (archive == nullptr) {
    // Opening failed, so dropping the extra reference leaves the target holding only its own.
    zip_source_free(target.source());
    return make_err(error_text(&error));
  }
  zip_error_fini(&error);
  return ZipMemoryWriter(std::move(target), archive);
}

ZipMemoryWriter::ZipMemoryWriter(ZipMemoryWriter&& other) noexcept
    : target_(std::move(other.target_)), archive_(other.archive_) {
  // Clearing the moved-from pointer keeps that writer's destructor from discarding the archive now
  // owned here.
  other.archive_ = nullptr;
}

ZipMemoryWriter::~ZipMemoryWriter() {
  if (archive_ != nullptr) zip_discard(archive_);
}

std::string ZipMemoryWriter::archive_error() const { return zip_strerror(archive_); }

Result<Unit, std::string> ZipMemoryWriter::set_fixed_attributes(zip_int64_t index,
                                                                zip_uint32_t mode,
                                                                zip_int32_t method,
                                                                zip_uint32_t level) {
  const auto entry = static_cast<zip_uint64_t>(index);
  // The chain stops at the first call that fails, and libzip's archive error then describes that
  // failure.
  if (zip_file_set_dostime(archive_, entry, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive_, entry, 0, ZIP_OPSYS_UNIX, mode) != 0 ||
      zip_set_file_compression(archive_, entry, method, level) != 0) {
    return make_err(archive_error());
  }
  return Unit{};
}

Result<Unit, std::string> ZipMemoryWriter::add_directory(std::string_view name) {
  const std::string owned(name);
  const zip_int64_t index = zip_dir_add(archive_, owned.c_str(), ZIP_FL_ENC_GUESS);
  if (index < 0) return make_err(archive_error());
  // The low byte holds the MS-DOS directory flag.
  return set_fixed_attributes(index, ((S_IFDIR | 0755u) << 16) | 0x10u, ZIP_CM_STORE, 0);
}

Result<Unit, std::string> ZipMemoryWriter::add_file(std::string_view name, zip_source_t* source) {
  const std::string owned(name);
  const zip_int64_t index = zip_file_add(archive_, owned.c_str(), source, ZIP_FL_ENC_GUESS);
  if (index < 0) {
    // libzip does not take the source when adding fails, so it is freed here to keep add_file
    // owning the source either way.
    zip_source_free(source);
    return make_err(archive_error());
  }
  return set_fixed_attributes(index, (S_IFREG | 0644u) << 16, ZIP_CM_DEFLATE, 1);
}

Result<Unit, std::string> ZipMemoryWriter::add_bytes(std::string_view name,
                                                     std::string_view bytes) {
  FERUNA_TRY(auto* source, zip_buffer_source(bytes));
  return add_file(name, source);
}

Result<std::string, std::string> ZipMemoryWriter::finish() {
  if (zip_close(archive_) != 0) {
    std::string text = archive_error();
    // A failed close leaves the archive open; discarding it and clearing the pointer keeps the
    // destructor from touching it again.
    zip_discard(archive_);
    archive_ = nullptr;
    return make_err(std::move(text));
  }
  archive_ = nullptr;
  return std::move(target_).take_bytes();
}

}  // namespace feruna
