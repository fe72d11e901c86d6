#include "admin/account_export.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "admin/private_files.h"
#include "admin/stored_bundle.h"
#include "api/deck_json.h"
#include "base/system_error_text.h"
#include "http/json_text.h"

namespace feruna {
namespace {

// MS-DOS date and time of 1980-01-01 00:00:00, so that the same export gives the same bytes.
constexpr zip_uint16_t kDosTime = 0x0000;
constexpr zip_uint16_t kDosDate = 0x0021;

std::string account_json(const std::string& identity, const std::vector<ExportedBundle>& decks) {
  std::string deck_list;
  std::string files;
  for (const ExportedBundle& deck : decks) {
    if (!deck_list.empty()) {
      deck_list += ",";
      files += ",";
    }
    deck_list += owner_deck_json(deck.record);
    files += "\"" + json_escape(deck.record.deck_uuid) + "\":\"" +
             json_escape(export_entry_name(deck.record)) + "\"";
  }
  return "{\"owner_identity\":\"" + json_escape(identity) + "\",\"decks\":[" + deck_list +
         "],\"bundle_files\":{" + files + "}}\n";
}

using Archive = std::unique_ptr<zip_t, decltype(&zip_discard)>;

// Takes `source` (freed on failure too) as the stored entry `name`.
Result<Unit, std::string> add_entry(zip_t* archive, const std::string& name, zip_source_t* source) {
  if (source == nullptr) return make_err(std::string(zip_strerror(archive)));
  const zip_int64_t index = zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return make_err(std::string(zip_strerror(archive)));
  }
  const auto entry = static_cast<zip_uint64_t>(index);
  if (zip_file_set_dostime(archive, entry, kDosTime, kDosDate, 0) != 0 ||
      zip_file_set_external_attributes(archive, entry, 0, ZIP_OPSYS_UNIX,
                                       (S_IFREG | 0600u) << 16) != 0 ||
      zip_set_file_compression(archive, entry, ZIP_CM_STORE, 0) != 0) {
    return make_err(std::string(zip_strerror(archive)));
  }
  return Unit{};
}

// A source reading the whole file; it takes the descriptor over, so that each deck holds one.
zip_source_t* file_source(zip_t* archive, UniqueFd& file) {
  FILE* stream = ::fdopen(file.get(), "rb");
  if (stream == nullptr) return nullptr;
  file.release();
  zip_source_t* source = zip_source_filep(archive, stream, 0, -1);
  if (source == nullptr) std::fclose(stream);
  return source;
}

Result<Unit, std::string> write_entries(zip_t* archive, const std::string& json,
                                        std::vector<ExportedBundle>& bundles) {
  FERUNA_RETURN_IF_ERROR(
      add_entry(archive, "account.json", zip_source_buffer(archive, json.data(), json.size(), 0)));
  for (ExportedBundle& bundle : bundles) {
    FERUNA_RETURN_IF_ERROR(
        add_entry(archive, export_entry_name(bundle.record), file_source(archive, bundle.file)));
  }
  // The sources are read now, one piece at a time.
  if (zip_close(archive) != 0) return make_err(std::string(zip_strerror(archive)));
  return Unit{};
}

// libzip renames its finished file into place without flushing it.
Result<Unit, std::string> flush_file(const std::filesystem::path& path) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (file.get() < 0 || ::fsync(file.get()) != 0) {
    return make_err("could not flush file: " + path.string() + ": " + system_error_text(errno));
  }
  return Unit{};
}

}  // namespace

void raise_open_file_limit() {
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

std::string export_entry_name(const DeckRecord& deck) {
  return "decks/" + deck.deck_uuid + "/" + stored_bundle(deck).relative_path.filename().string();
}

Result<Unit, std::string> write_export_archive(const std::string& identity,
                                               std::vector<ExportedBundle>& bundles,
                                               const std::filesystem::path& destination) {
  // Created here first, so that it is owner-only and never replaces a file.
  FERUNA_RETURN_IF_ERROR(write_private_file(destination, ""));
  const std::string json = account_json(identity, bundles);
  int code = 0;
  Archive archive(zip_open(destination.c_str(), ZIP_TRUNCATE, &code), &zip_discard);
  Result<Unit, std::string> written = Unit{};
  if (archive) {
    written = write_entries(archive.get(), json, bundles);
  } else {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    written = make_err(std::string(zip_error_strerror(&error)));
    zip_error_fini(&error);
  }
  if (written) {
    (void)archive.release();  // closed by zip_close
    written = flush_file(destination);
    if (written) return Unit{};
  }
  ::unlink(destination.c_str());
  return make_err("could not build export archive: " + written.error());
}

}  // namespace feruna
