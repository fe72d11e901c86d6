// Reconciliation of one deck directory against the deck's current bundle key.

#include <sys/stat.h>

#include <cerrno>

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/in_flight_work.h"
#include "sync/bundle_tree/storage_directory.h"
#include "sync/bundle_tree/storage_operations.h"

namespace feruna {

namespace {

bool is_stale_temporary_file(std::string_view name, int64_t now) {
  return !may_be_in_flight(temporary_bundle_file_process_id(name),
                           temporary_bundle_file_seconds(name), now);
}

enum class Staleness { Keep, Remove, BelowCurrent };

Staleness by_age(int64_t now, int64_t modified) {
  return older_than_grace(now, modified) ? Staleness::Remove : Staleness::Keep;
}

// A file of another incarnation than the row's, or of an earlier revision of the same one,
// is below the current key; a later revision of the same incarnation may be an upload in
// flight.
Staleness bundle_file_staleness(std::string_view key, int64_t modified,
                                const std::optional<std::string>& current, int64_t now) {
  if (!current) return by_age(now, modified);
  if (key == *current) return Staleness::Keep;
  auto file = parse_bundle_file_key(key);
  auto row = parse_bundle_file_key(*current);
  if (!file || !row) return Staleness::Keep;
  if (file->incarnation != row->incarnation) return Staleness::BelowCurrent;
  auto revision = parse_unsigned_decimal(file->revision);
  auto current_revision = parse_unsigned_decimal(row->revision);
  if (!revision || !current_revision) return Staleness::Keep;
  if (*revision < *current_revision) return Staleness::BelowCurrent;
  return by_age(now, modified);
}

// What reconciliation does with the regular file `name`.
Staleness entry_staleness(std::string_view name, const struct stat& info,
                          const std::optional<std::string>& current, int64_t now) {
  if (!is_valid_utf8(name)) return Staleness::Keep;
  if (is_temporary_bundle_file_name(name)) {
    return is_stale_temporary_file(name, now) ? Staleness::Remove : Staleness::Keep;
  }
  auto key = bundle_file_key_of(name);
  if (!key) return Staleness::Keep;
  return bundle_file_staleness(*key, static_cast<int64_t>(info.st_mtim.tv_sec), current, now);
}

}  // namespace

Result<Unit, SyncStoreError> BundleStore::reconcile_deck_bundle_directory(
    const std::filesystem::path& deck_directory, std::optional<std::string> current_key,
    const RevisionLookup& current_again) const {
  auto directory = StorageDirectory::open(deck_directory);
  // Moved aside by a deletion since the caller listed it: nothing left to reconcile.
  if (!directory && directory.error() == ENOENT) return Unit{};
  if (!directory) {
    return make_err(SyncStoreError::io_errno("could not read sync server deck bundle directory",
                                             deck_directory.string(), directory.error()));
  }
  FERUNA_TRY(auto names, list_storage_directory(
                             directory.value(), "could not read sync server deck bundle directory",
                             "could not read sync server deck bundle directory entry"));
  int64_t now = clock_();
  bool key_fresh = !current_again;
  for (const std::string& name : names) {
    std::string path = directory->child_path(name).string();
    auto info = directory->stat_entry(name);
    // Gone since the listing: a concurrent reconciliation or upload took it.
    if (!info && info.error() == ENOENT) continue;
    if (!info) {
      return make_err(SyncStoreError::io_errno("could not inspect sync server bundle file", path,
                                               info.error()));
    }
    if (S_ISLNK(info->st_mode)) {
      return make_err(SyncStoreError::invalid_metadata(
          "sync server bundle file must not be a symlink: " + path));
    }
    if (!S_ISREG(info->st_mode)) continue;
    Staleness staleness = entry_staleness(name, info.value(), current_key, now);
    if (staleness == Staleness::BelowCurrent && !key_fresh) {
      // The key was read before this directory was opened; the deck may have been deleted
      // and uploaded anew since. Read after the opening, the row keeps its incarnation and
      // its revision only grows while this directory stays the deck's.
      FERUNA_TRY(auto again, current_again());
      current_key = std::move(again);
      key_fresh = true;
      staleness = entry_staleness(name, info.value(), current_key, now);
    }
    if (staleness == Staleness::Keep) continue;
    auto removed = remove_storage_file(directory.value(), name,
                                       "could not remove stale sync server bundle file");
    if (!removed) return removed;
  }
  return Unit{};
}

}  // namespace feruna
