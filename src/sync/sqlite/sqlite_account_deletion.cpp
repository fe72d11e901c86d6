// delete_account of the persistent store. The owner's bundle directories are moved aside
// before the rows go, so that a failure can put them back and a crash leaves tombstones that
// the next open_store settles by looking at the decks table.

#include <iostream>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/deck_leftovers.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/stored_bytes.h"
#include "sync/store_input.h"

namespace feruna {
namespace {

struct MovedDirectory {
  std::string deck_uuid;
  std::optional<std::filesystem::path> tombstone;  // none: the deck had no directory
};

// Settles each of the owner's decks' leftovers, moves their directories aside (recorded in
// `moved`), deletes the rows and commits.
Result<AccountDeletion, SyncStoreError> delete_owner_decks(SqliteConnection& db,
                                                           const BundleBlobStore& bundles,
                                                           LeftoverRegistry& leftovers,
                                                           const std::string& owner,
                                                           std::vector<MovedDirectory>& moved) {
  FERUNA_TRY(auto uuids, owner_deck_uuids(db, owner));
  for (const std::string& uuid : uuids) {
    FERUNA_TRY(auto key, stored_bundle_file_key(db, uuid));
    FERUNA_RETURN_IF_ERROR(settle_deck_leftovers(bundles, leftovers, uuid, key));
    FERUNA_TRY(auto tombstone, bundles.move_bundle_directory_aside(uuid));
    moved.push_back({uuid, std::move(tombstone)});
    FERUNA_RETURN_IF_ERROR(forget_stored_bytes(db, uuid));
  }
  FERUNA_TRY(auto deletion, delete_owner_rows(db, owner));
  FERUNA_RETURN_IF_ERROR(db.commit());
  return deletion;
}

void restore_moved_directories(const BundleBlobStore& bundles, LeftoverRegistry& leftovers,
                               const std::vector<MovedDirectory>& moved) {
  for (const MovedDirectory& directory : moved) {
    auto restored = bundles.restore_bundle_directory(directory.deck_uuid, directory.tombstone);
    // The deletion's own failure is what the caller gets; a failed restore is only logged,
    // and its tombstone is settled by the next operation on the deck or the sweep.
    if (!restored) {
      std::cerr << "feruna-sync-server: " << restored.error().message() << "\n";
      leftovers.add(directory.deck_uuid,
                    {Leftover::Kind::Tombstone, directory.tombstone->string()});
    }
  }
}

// Removes every tombstone even when one fails; the first failure is returned, and what
// stays is registered.
Result<Unit, SyncStoreError> remove_tombstones(const BundleBlobStore& bundles,
                                               LeftoverRegistry& leftovers,
                                               const std::vector<MovedDirectory>& moved) {
  std::optional<SyncStoreError> first_failure;
  for (const MovedDirectory& directory : moved) {
    auto removed = bundles.remove_delete_tombstone(directory.tombstone);
    if (removed) continue;
    leftovers.add(directory.deck_uuid, {Leftover::Kind::Tombstone, directory.tombstone->string()});
    if (!first_failure) first_failure = std::move(removed).error();
  }
  if (first_failure) return make_err(std::move(*first_failure));
  return Unit{};
}

}  // namespace

Result<AccountDeletion, SyncStoreError> SqliteSyncStore::delete_account(
    const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  FERUNA_TRY(auto db, connection());
  FERUNA_RETURN_IF_ERROR(db.begin(true));
  // Declared first, so a failed deletion puts the directories back before it rolls back.
  const RollbackGuard guard(db);
  std::vector<MovedDirectory> moved;
  auto deletion = delete_owner_decks(db, bundles_, leftovers_, owner, moved);
  if (!deletion) {
    restore_moved_directories(bundles_, leftovers_, moved);
    return deletion;
  }
  // The deletion is committed; a tombstone that cannot be removed is still reported.
  FERUNA_RETURN_IF_ERROR(remove_tombstones(bundles_, leftovers_, moved));
  return deletion;
}

}  // namespace feruna
