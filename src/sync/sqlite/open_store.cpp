/*
 * Opens the sync database and repairs the bundle directory tree against its rows. open_store opens
 * the storage root, refuses a missing database, opens the database and runs the repair with that
 * same root. The repair runs the empty-database guard, then resolves delete tombstones in
 * root/bundles, then reconciles each deck directory with the key stored for its deck. Each step
 * stops at the first error, and an entry that disappears while being handled counts as done.
 */
#include "sync/sqlite/open_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/in_flight_work.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_operations.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/bundle_tree/storage_tree_removal.h"
#include "sync/bundle_tree/tombstone_merge.h"
#include "sync/model/deck_uuid.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/orphaned_tree_guard.h"

namespace feruna {
namespace {

constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";

// root/bundles with its checks, or none when it cannot be inspected at all.
Result<std::optional<StorageDirectory>, SyncStoreError> open_bundles_if_present(
    const OpenStorageRoot& root) {
  // No bundles entry at all means there is nothing to repair, reported as none rather than an
  // error.
  if (!root.directory.stat_entry(kBundlesDirectoryName)) return std::optional<StorageDirectory>();
  return open_existing_storage_child(root, root.directory, kBundlesDirectoryName, kInspectBundles);
}

Result<std::vector<std::string>, SyncStoreError> list_bundles(const StorageDirectory& bundles) {
  return list_storage_directory(bundles, "could not read sync server bundle directory",
                                "could not read sync server bundle directory entry");
}

// The deck UUID named by a delete tombstone ".delete-{uuid}-{suffix}", or none.
std::optional<std::string> tombstone_deck_uuid(std::string_view name) {
  // A tombstone name is ".delete-" (8 bytes), a 36-byte UUID at offsets 8 to 43, then '-' at
  // offset 44 and a suffix. At least 45 bytes are therefore needed before name[44] may be read.
  if (!is_valid_utf8(name) || name.size() < 45 || !name.starts_with(".delete-") ||
      name[44] != '-') {
    return std::nullopt;
  }
  auto uuid = parse_deck_uuid(name.substr(8, 36));
  if (!uuid) return std::nullopt;
  return std::move(uuid).value();
}

// A tombstone whose deck row exists again: the deletion was rolled back or never
// committed. The directory goes back under the deck's name; when a new deck directory has
// appeared meanwhile (an upload's temporary file), the tombstone's files join it without
// replacing any, since the row may name one of them.
Result<Unit, SyncStoreError> restore_tombstone(const OpenStorageRoot& root,
                                               const StorageDirectory& bundles,
                                               const StorageDirectory& tombstone,
                                               const std::string& name, const std::string& uuid) {
  constexpr std::string_view kRestore =
      "could not restore sync server bundle directory from delete tombstone";
  const std::filesystem::path path = bundles.child_path(name);
  // replace=false: the rename never overwrites a deck directory that already exists under the
  // UUID.
  auto restored = bundles.rename_entry(name, bundles, uuid, /*replace=*/false);
  // ENOENT means the tombstone was moved away meanwhile, so nothing is left to restore.
  if (restored || restored.error() == ENOENT) return Unit{};
  // EEXIST or ENOTEMPTY mean the deck directory already exists; any other error fails, reported
  // with the tombstone's path.
  if (restored.error() != EEXIST && restored.error() != ENOTEMPTY) {
    return make_err(SyncStoreError::io_errno(std::string(kRestore), path, restored.error()));
  }
  // The target exists, so the tombstone's files are merged into it. If it has vanished since the
  // rename, deck is none and nothing is merged.
  FERUNA_TRY(auto deck, open_existing_storage_child(root, bundles, uuid, kInspectBundles));
  if (deck) {
    auto merged = merge_tombstone_files(tombstone, *deck, kRestore);
    if (!merged) return merged;
  }
  // Whatever the merge left behind in the tombstone is then removed with the rest of it.
  return remove_storage_tree(path, "could not remove stale sync server delete tombstone");
}

Result<Unit, SyncStoreError> resolve_tombstone(SqliteConnection& db, const OpenStorageRoot& root,
                                               const StorageDirectory& bundles,
                                               const std::string& name, const std::string& uuid,
                                               int64_t now) {
  auto tombstone = open_existing_storage_child(
      root, bundles, name, "could not inspect sync server delete tombstone directory");
  // An inspection failure on an entry that is gone by now counts as done; one on an entry still
  // present fails the repair.
  if (!tombstone && storage_entry_is_gone(bundles, name)) return Unit{};
  if (!tombstone) return make_err(std::move(tombstone).error());
  if (!tombstone.value()) return Unit{};  // removed meanwhile by a concurrent repair
  FERUNA_TRY(auto deck, lookup_deck(db, uuid));
  // No row: the deletion committed, so the tombstone's files are no longer needed.
  if (!deck) {
    return remove_storage_tree(bundles.child_path(name),
                               "could not remove committed sync server delete tombstone");
  }
  // A deletion of this process may still be deciding: its row is there until it commits.
  const DeleteTombstoneFields fields = delete_tombstone_fields(name);
  // The pid and time encoded in the tombstone's name decide whether a deletion may still own it;
  // if so it is left for that deletion.
  if (may_be_in_flight(fields.pid, fields.seconds, now)) return Unit{};
  return restore_tombstone(root, bundles, *tombstone.value(), name, uuid);
}

Result<Unit, SyncStoreError> recover_delete_tombstones(SqliteConnection& db,
                                                       const OpenStorageRoot& root,
                                                       const StorageDirectory& bundles,
                                                       int64_t now) {
  FERUNA_TRY(auto names, list_bundles(bundles));
  // Names that do not parse as tombstones are skipped; the first tombstone that fails stops the
  // loop and the error is returned.
  for (const std::string& name : names) {
    const std::optional<std::string> uuid = tombstone_deck_uuid(name);
    if (!uuid) continue;
    auto resolved = resolve_tombstone(db, root, bundles, name, *uuid, now);
    if (!resolved) return resolved;
  }
  return Unit{};
}

// Each deck's bundle file key (bundle_file_names.h).
Result<std::map<std::string, std::string>, SyncStoreError> stored_keys(SqliteConnection& db) {
  FERUNA_TRY(auto statement,
             db.prepare("SELECT deck_uuid, revision, bundle_incarnation FROM decks"));
  std::map<std::string, std::string> keys;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return keys;
    FERUNA_TRY(auto uuid, parse_stored_deck_uuid(statement.text(0)));
    // The revision goes in as decimal text (revision 7 as "7"), and a NULL incarnation is passed
    // as empty text.
    keys[std::move(uuid)] = bundle_file_key(std::to_string(statement.integer(1)),
                                            statement.optional_text(2).value_or(""));
  }
}

Result<Unit, SyncStoreError> reconcile_entry(SqliteConnection& db, const BundleStore& store,
                                             const OpenStorageRoot& root,
                                             const StorageDirectory& bundles,
                                             const std::string& name,
                                             const std::map<std::string, std::string>& keys) {
  const std::filesystem::path path = bundles.child_path(name);
  auto status = bundles.stat_entry(name);
  // Moved aside by a deletion since the listing.
  if (!status && status.error() == ENOENT) return Unit{};
  if (!status) {
    return make_err(SyncStoreError::io_errno("could not read sync server bundle directory entry",
                                             path, status.error()));
  }
  // Symlinks in bundles are refused outright; any other entry that is not a directory, such as a
  // regular file, is left alone.
  const mode_t type = status->st_mode & S_IFMT;
  if (type == S_IFLNK) {
    return make_err(SyncStoreError::invalid_metadata(
        "sync server bundle path must not be a symlink: " + path.string()));
  }
  if (type != S_IFDIR) return Unit{};
  // A directory must pass check_storage_containment against the root's canonical path. A failure
  // on an entry that has vanished meanwhile counts as done.
  auto contained = check_storage_containment(path, root.canonical);
  if (!contained && storage_entry_is_gone(bundles, name)) return Unit{};
  if (!contained) return contained;
  // Directories whose names are not valid UTF-8 or not a deck UUID are left untouched.
  if (!is_valid_utf8(name)) return Unit{};
  auto uuid = parse_deck_uuid(name);
  if (!uuid) return Unit{};
  // Passes the key from the snapshot read before the listing, or none for a deck without a row,
  // together with a callback that reads the row again. Reconciliation calls that fresh read before
  // a file below the revision is removed.
  const auto key = keys.find(uuid.value());
  return store.reconcile_deck_bundle_directory(
      path, key == keys.end() ? std::nullopt : std::optional(key->second),
      [&db, &uuid] { return stored_bundle_file_key(db, uuid.value()); });
}

Result<Unit, SyncStoreError> reconcile_deck_directories(SqliteConnection& db,
                                                        const BundleStore& store,
                                                        const OpenStorageRoot& root) {
  FERUNA_TRY(auto bundles, open_bundles_if_present(root));
  // Without a bundles directory there is nothing to reconcile.
  if (!bundles) return Unit{};
  // Keys are read once for all entries instead of one query per directory.
  FERUNA_TRY(auto keys, stored_keys(db));
  FERUNA_TRY(auto names, list_bundles(*bundles));
  for (const std::string& name : names) {
    auto done = reconcile_entry(db, store, root, *bundles, name, keys);
    if (!done) return done;
  }
  return Unit{};
}

Result<Unit, SyncStoreError> repair_bundle_tree(SqliteConnection& db, const BundleStore& store,
                                                const OpenStorageRoot& root) {
  const std::filesystem::path database = store.root() / kDatabaseFileName;
  // The guard runs before any removal: against an empty decks table with old bundle files,
  // reconciliation would remove every bundle.
  auto guarded = refuse_empty_database(db, root, database, store.now());
  if (!guarded) return guarded;
  FERUNA_TRY(auto bundles, open_bundles_if_present(root));
  if (!bundles) return Unit{};
  // Tombstones are resolved before the deck directories are listed, so a directory restored from a
  // tombstone is reconciled in the same pass.
  auto recovered = recover_delete_tombstones(db, root, *bundles, store.now());
  if (!recovered) return recovered;
  return reconcile_deck_directories(db, store, root);
}

}  // namespace

// Opens the storage root itself, for callers that hold a connection but no root.
Result<Unit, SyncStoreError> repair_bundle_tree(SqliteConnection& db, const BundleStore& bundles) {
  FERUNA_TRY(auto root, open_storage_root(bundles.root()));
  return repair_bundle_tree(db, bundles, root);
}

Result<SqliteConnection, SyncStoreError> open_store(const BundleStore& bundles,
                                                    const DatabaseOptions& options) {
  FERUNA_TRY(auto root, open_storage_root(bundles.root()));
  // Refused before open_database, so a missing database is not created and the refusal holds for
  // every later operation.
  FERUNA_RETURN_IF_ERROR(refuse_missing_database(root, bundles.root() / kDatabaseFileName));
  auto db = open_database(bundles.root(), options);
  if (!db) return db;
  // The repair reuses the root opened above; if it fails, the freshly opened connection is dropped
  // along with the error.
  FERUNA_RETURN_IF_ERROR(repair_bundle_tree(db.value(), bundles, root));
  return db;
}

}  // namespace feruna
