/*
 * Refuses to open a sync store whose database is missing, empty or without decks while the storage
 * root's bundles directory still holds bundle files. Both checks walk root/bundles the same way,
 * through deck_bundle_file_exists, and differ only in which files count. When the database file is
 * missing or zero bytes, any bundle file counts. When the decks table is empty, only files whose
 * modification time older_than_grace accepts for `now` count. A refusal is InvalidMetadata that
 * names both paths and tells the operator to restore the database or move the bundles away.
 */
#include "sync/orphaned_tree_guard.h"

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <string>

#include "base/unicode_text.h"
#include "sync/bundle_file_names.h"
#include "sync/deck_directory.h"
#include "sync/deck_uuid.h"
#include "sync/in_flight_work.h"
#include "sync/storage_operations.h"

namespace feruna {

namespace {

constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";

using FileTest = std::function<bool(const struct stat&)>;

// Whether a deck directory in root/bundles holds a regular bundle file that passes `test`.
// Entries that vanish meanwhile are skipped.
Result<bool, SyncStoreError> deck_bundle_file_exists(const OpenStorageRoot& root,
                                                     const FileTest& test) {
  auto bundles =
      open_existing_storage_child(root, root.directory, kBundlesDirectoryName, kInspectBundles);
  if (!bundles) return make_err(std::move(bundles).error());
  // No bundles directory at all means nothing can be orphaned, so the check passes.
  if (!bundles.value()) return false;
  const StorageDirectory& parent = *bundles.value();
  auto decks = list_storage_directory(parent, "could not read sync server bundle directory",
                                      "could not read sync server bundle directory entry");
  if (!decks) return make_err(std::move(decks).error());
  for (const std::string& uuid : decks.value()) {
    // Only names that are valid UTF-8 and parse as a deck UUID are treated as deck directories;
    // any other entry is skipped rather than refused.
    if (!is_valid_utf8(uuid) || !parse_deck_uuid(uuid)) continue;
    auto deck = parent.open_child(uuid);
    if (!deck) continue;  // not a directory, a link or gone: reconciliation judges those
    auto names = list_storage_directory(deck.value(), "could not read sync server bundle directory",
                                        "could not read sync server bundle directory entry");
    // A deck directory that cannot be opened is skipped, but one that opens and then cannot be
    // listed fails the whole check.
    if (!names) return make_err(std::move(names).error());
    for (const std::string& name : names.value()) {
      // Only names that bundle_file_revision_digits accepts count, so stray files beside the
      // bundles never lead to a refusal.
      if (!bundle_file_revision_digits(name)) continue;
      auto info = deck->stat_entry(name);
      // A failed stat_entry (the entry vanished meanwhile) and any non-regular entry are skipped;
      // the first match ends the walk.
      if (info && S_ISREG(info->st_mode) && test(info.value())) return true;
    }
  }
  return false;
}

SyncStoreError refusal(const std::filesystem::path& database, std::string_view state,
                       const OpenStorageRoot& root) {
  // For example: "sync server database /srv/x.db is missing or empty but /srv/root/bundles holds
  // bundle files; restore the database or move /srv/root/bundles away".
  const std::string bundles = (root.directory.path() / kBundlesDirectoryName).string();
  return SyncStoreError::invalid_metadata(
      "sync server database " + database.string() + " " + std::string(state) + " but " + bundles +
      " holds bundle files; restore the database or move " + bundles + " away");
}

Result<bool, SyncStoreError> decks_table_is_empty(SqliteConnection& db) {
  auto statement = db.prepare("SELECT EXISTS (SELECT 1 FROM decks)");
  if (!statement) return make_err(std::move(statement).error());
  auto row = statement->step();
  if (!row) return make_err(std::move(row).error());
  // EXISTS yields exactly one row holding 0 or 1; a step that returns no row at all is also taken
  // as empty.
  return !row.value() || statement->integer(0) == 0;
}

}  // namespace

Result<Unit, SyncStoreError> refuse_missing_database(const OpenStorageRoot& root,
                                                     const std::filesystem::path& database) {
  struct stat info {};
  // A database file of one byte or more is left for the open to judge; only a missing or zero-byte
  // file leads on to the bundle scan.
  if (::lstat(database.c_str(), &info) == 0) {
    if (info.st_size > 0) return Unit{};
  } else if (errno != ENOENT) {
    return Unit{};  // opening the database reports it
  }
  // Here every bundle file counts, whatever its age.
  auto found = deck_bundle_file_exists(root, [](const struct stat&) { return true; });
  if (!found) return make_err(std::move(found).error());
  if (found.value()) return make_err(refusal(database, "is missing or empty", root));
  return Unit{};
}

Result<Unit, SyncStoreError> refuse_empty_database(SqliteConnection& db,
                                                   const OpenStorageRoot& root,
                                                   const std::filesystem::path& database,
                                                   int64_t now) {
  auto empty = decks_table_is_empty(db);
  if (!empty) return make_err(std::move(empty).error());
  if (!empty.value()) return Unit{};
  // Only files whose modification second older_than_grace accepts for `now` count; newer files are
  // ignored.
  auto found = deck_bundle_file_exists(root, [now](const struct stat& info) {
    return older_than_grace(now, static_cast<int64_t>(info.st_mtim.tv_sec));
  });
  if (!found) return make_err(std::move(found).error());
  if (found.value()) return make_err(refusal(database, "has no decks", root));
  return Unit{};
}

}  // namespace feruna
