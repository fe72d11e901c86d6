#include "sync/bundle/content_only_bundle.h"

#include <chrono>
#include <optional>
#include <string_view>

#include "base/result.h"
#include "sync/bundle/zip_memory_writer.h"
#include "sync/bundle/zip_reader.h"
#include "sync/model/sync_metrics.h"

namespace feruna {
namespace {

constexpr std::string_view kReviewDatabaseSuffix = ".reviews.sqlite3";

// A root-level file named like a review database, whatever its stem.
bool is_review_database_name(std::string_view name) {
  return name.find('/') == std::string_view::npos && name.size() >= kReviewDatabaseSuffix.size() &&
         name.substr(name.size() - kReviewDatabaseSuffix.size()) == kReviewDatabaseSuffix;
}

// The data of one source entry, streamed into the new archive while it is written. The
// declared size is enforced, so an entry lying about its size cannot inflate the copy.
struct EntryCopy {
  EntryCopy(zip_t* archive, zip_uint64_t entry, zip_uint64_t size, std::string entry_name,
            std::optional<std::string>* first_failure)
      : source_archive(archive),
        index(entry),
        declared_size(size),
        name(std::move(entry_name)),
        failure(first_failure) {
    zip_error_init(&error);
  }

  zip_t* source_archive;
  zip_uint64_t index;
  zip_uint64_t declared_size;
  std::string name;
  std::optional<std::string>* failure;  // first copy failure, shared by all entries
  zip_file_t* file = nullptr;
  zip_uint64_t copied = 0;
  zip_error_t error;

  zip_int64_t fail(std::string text) {
    if (!failure->has_value()) *failure = std::move(text);
    zip_error_set(&error, ZIP_ER_READ, 0);
    return -1;
  }

  zip_int64_t open() {
    file = zip_fopen_index(source_archive, index, 0);
    if (file == nullptr) return fail(zip_strerror(source_archive));
    copied = 0;
    return 0;
  }

  zip_int64_t read(void* data, zip_uint64_t length) {
    const zip_int64_t got = zip_fread(file, data, length);
    if (got < 0) return fail(zip_file_strerror(file));
    copied += static_cast<zip_uint64_t>(got);
    if (copied > declared_size || (got == 0 && copied < declared_size)) {
      return fail("bundle entry data does not match its declared size: " + name);
    }
    return got;
  }

  void close() {
    if (file != nullptr) zip_fclose(file);
    file = nullptr;
  }

  zip_int64_t stat(void* data, zip_uint64_t length) {
    auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &error);
    if (st == nullptr) return -1;
    zip_stat_init(st);
    st->valid |= ZIP_STAT_SIZE;
    st->size = declared_size;
    return sizeof(zip_stat_t);
  }
};

zip_int64_t entry_copy_callback(void* userdata, void* data, zip_uint64_t length,
                                zip_source_cmd_t command) {
  auto* copy = static_cast<EntryCopy*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      return copy->open();
    case ZIP_SOURCE_READ:
      return copy->read(data, length);
    case ZIP_SOURCE_CLOSE:
      copy->close();
      return 0;
    case ZIP_SOURCE_STAT:
      return copy->stat(data, length);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&copy->error, data, length);
    case ZIP_SOURCE_FREE:
      copy->close();
      zip_error_fini(&copy->error);
      delete copy;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&copy->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

DeriveError archive_error(std::string text) {
  return DeriveError(DeriveError::Kind::Archive, std::move(text));
}

// Adds source entry `index` to the new archive, unless it is a review database.
Result<Unit, DeriveError> copy_entry(const ZipReader& reader, uint64_t index,
                                     ZipMemoryWriter& writer, std::optional<std::string>& failure) {
  FERUNA_TRY_MAP(auto entry, reader.entry(index), archive_error);
  const std::string& name = entry.name;
  if (is_review_database_name(name)) return Unit{};
  if (!name.empty() && name.back() == '/') {
    FERUNA_RETURN_IF_ERROR_MAP(writer.add_directory(name), archive_error);
    return Unit{};
  }
  auto* copy = new EntryCopy(reader.handle(), index, entry.size, name, &failure);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(entry_copy_callback, copy, &error);
  if (source == nullptr) {
    zip_error_fini(&copy->error);
    delete copy;
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return make_err(archive_error(std::move(text)));
  }
  zip_error_fini(&error);
  FERUNA_RETURN_IF_ERROR_MAP(writer.add_file(name, source), archive_error);
  return Unit{};
}

Result<SyncBundle, DeriveError> derive_without_reviews(std::string_view study_history) {
  FERUNA_TRY_MAP(auto reader, ZipReader::open(study_history), archive_error);
  // Stored audio recompressed at level 1 can come out a little larger than it went in.
  const size_t size = study_history.size();
  FERUNA_TRY_MAP(auto writer, ZipMemoryWriter::create(size + size / 64 + 4096), archive_error);
  std::optional<std::string> copy_failure;
  for (uint64_t index = 0; index < reader.entry_count(); ++index) {
    FERUNA_RETURN_IF_ERROR(copy_entry(reader, index, writer, copy_failure));
  }
  auto bytes = writer.finish();
  if (!bytes && copy_failure) return make_err(DeriveError(DeriveError::Kind::Io, *copy_failure));
  if (!bytes) return make_err(archive_error(std::move(bytes).error()));
  const std::string hash = bundle_hash(*bytes);
  auto derived = SyncBundle::create(std::move(bytes).value(), hash, false);
  if (!derived) return make_err(DeriveError(DeriveError::Kind::Input, derived.error().message()));
  return std::move(derived).value();
}

}  // namespace

Result<SyncBundle, DeriveError> derive_content_only_bundle(const SyncBundle& bundle) {
  if (!bundle.includes_review_database()) return bundle.clone();
  return derive_content_only_archive(bundle.bytes());
}

Result<SyncBundle, DeriveError> derive_content_only_archive(std::string_view study_history) {
  const auto started = std::chrono::steady_clock::now();
  Result<SyncBundle, DeriveError> derived = derive_without_reviews(study_history);
  sync_metrics().derivation_duration.observe(std::chrono::steady_clock::now() - started);
  return derived;
}

}  // namespace feruna
