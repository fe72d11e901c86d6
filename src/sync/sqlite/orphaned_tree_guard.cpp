/*
 * Refuses to go on when the database is missing, zero bytes or has no decks while root/bundles
 * still holds bundle files. Both guards share deck_bundle_file_exists, which walks each deck-UUID
 * directory under root/bundles and reports whether some regular file named by a bundle file key
 * passes a test. refuse_missing_database accepts any such file, and refuse_empty_database only
 * files older than the grace period. Both build the same InvalidMetadata message through refusal.
 */
#include "sync/sqlite/orphaned_tree_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/in_flight_work.h"
#include "sync/bundle_tree/storage_operations.h"
#include "sync/model/deck_uuid.h"

namespace feruna {

namespace {

constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";

using FileTest = std::function<bool(const struct stat&)>;

// Whether a deck directory in root/bundles holds a regular bundle file that passes `test`.
// Entries that vanish meanwhile are skipped.
Result<bool, SyncStoreError> deck_bundle_file_exists(const OpenStorageRoot& root,
                                                     const FileTest& test) {
  FERUNA_TRY(auto bundles, open_existing_storage_child(root, root.directory, kBundlesDirectoryName,
                                                       kInspectBundles));
  // No bundles directory means there are no bundle files to protect.
  if (!bundles) return false;
  const StorageDirectory& parent = *bundles;
  FERUNA_TRY(auto decks,
             list_storage_directory(parent, "could not read sync server bundle directory",
                                    "could not read sync server bundle directory entry"));
  for (const std::string& uuid : decks) {
    // Only directories named by a valid deck UUID are searched, the same names reconciliation acts
    // on.
    if (!is_valid_utf8(uuid) || !parse_deck_uuid(uuid)) continue;
    auto deck = parent.open_child(uuid);
    if (!deck) continue;  // not a directory, a link or gone: reconciliation judges those
    FERUNA_TRY(auto names,
               list_storage_directory(deck.value(), "could not read sync server bundle directory",
                                      "could not read sync server bundle directory entry"));
    for (const std::string& name : names) {
      // Only names that parse as a bundle file key count.
      if (!bundle_file_key_of(name)) continue;
      auto info = deck->stat_entry(name);
      // A failed stat, for example on a file that vanished, skips that file instead of failing the
      // guard; the first match ends the walk.
      if (info && S_ISREG(info->st_mode) && test(info.value())) return true;
    }
  }
  return false;
}

SyncStoreError refusal(const std::filesystem::path& database, std::string_view state,
                       const OpenStorageRoot& root) {
  const std::string bundles = (root.directory.path() / kBundlesDirectoryName).string();
  return SyncStoreError::invalid_metadata(
      "sync server database " + database.string() + " " + std::string(state) + " but " + bundles +
      " holds bundle files; restore the database or move " + bundles + " away");
}

Result<bool, SyncStoreError> decks_table_is_empty(SqliteConnection& db) {
  FERUNA_TRY(auto statement, db.prepare_kept("SELECT EXISTS (SELECT 1 FROM decks)"));
  FERUNA_TRY(auto row, statement.step());
  // Both no row and EXISTS giving 0 mean the decks table is empty.
  return !row || statement.integer(0) == 0;
}

}  // namespace

Result<Unit, SyncStoreError> refuse_missing_database(const OpenStorageRoot& root,
                                                     const std::filesystem::path& database) {
  struct stat info {};
  // lstat judges a symlink at the database path by the link itself, not by its target.
  if (::lstat(database.c_str(), &info) == 0) {
    // A non-empty file passes at once, without walking the tree.
    if (info.st_size > 0) return Unit{};
  } else if (errno != ENOENT) {
    return Unit{};  // opening the database reports it
  }
  // The database is missing or zero bytes, so any bundle file at all triggers the refusal,
  // whatever its age.
  FERUNA_TRY(const bool found,
             deck_bundle_file_exists(root, [](const struct stat&) { return true; }));
  if (found) return make_err(refusal(database, "is missing or empty", root));
  return Unit{};
}

Result<Unit, SyncStoreError> refuse_empty_database(SqliteConnection& db,
                                                   const OpenStorageRoot& root,
                                                   const std::filesystem::path& database,
                                                   int64_t now) {
  FERUNA_TRY(auto empty, decks_table_is_empty(db));
  if (!empty) return Unit{};
  // Only files whose modification time, in whole seconds, is older than the grace period before
  // `now` count, so a file just written by a first deck's upload does not trigger the refusal.
  FERUNA_TRY(const bool found, (deck_bundle_file_exists(root, [now](const struct stat& info) {
               return older_than_grace(now, static_cast<int64_t>(info.st_mtim.tv_sec));
             })));
  if (found) return make_err(refusal(database, "has no decks", root));
  return Unit{};
}

}  // namespace feruna
