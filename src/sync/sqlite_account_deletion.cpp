// delete_account of the persistent store. The owner's bundle directories are moved aside
// before the rows go, so that a failure can put them back and a crash leaves tombstones that
// the next open_store settles by looking at the decks table.

#include <iostream>
#include <utility>
#include <vector>

#include "sync/deck_uuid.h"
#include "sync/sqlite_simple_statements.h"
#include "sync/sqlite_sync_store.h"

namespace feruna {
namespace {

struct MovedDirectory {
  std::string deck_uuid;
  std::optional<std::filesystem::path> tombstone;  // none: the deck had no directory
};

Result<std::vector<std::string>, SyncStoreError> owner_deck_uuids(SqliteConnection& db,
                                                                  const std::string& owner) {
  auto select =
      db.prepare("SELECT deck_uuid FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid");
  if (!select) return make_err(std::move(select).error());
  select.value().bind(1, std::string_view(owner));
  std::vector<std::string> uuids;
  while (true) {
    auto row = select.value().step();
    if (!row) return make_err(std::move(row).error());
    if (!row.value()) return uuids;
    const std::string stored = select.value().text(0);
    auto uuid = parse_deck_uuid(stored);
    if (!uuid) {
      return make_err(SyncStoreError::invalid_metadata(
          "invalid stored deck UUID during account deletion: " + stored));
    }
    uuids.push_back(std::move(uuid).value());
  }
}

// The statements of the deletion, in this order; the first two counts are the result.
Result<AccountDeletion, SyncStoreError> delete_owner_rows(SqliteConnection& db,
                                                          const std::string& owner) {
  AccountDeletion deletion;
  auto decks = run_counting_changes(db, "DELETE FROM decks WHERE owner_identity = ?1", {owner});
  if (!decks) return make_err(std::move(decks).error());
  deletion.deleted_decks = decks.value();
  auto sessions =
      run_counting_changes(db, "DELETE FROM auth_sessions WHERE owner_identity = ?1", {owner});
  if (!sessions) return make_err(std::move(sessions).error());
  deletion.deleted_sessions = sessions.value();
  // Retired, not removed: nobody may ever upload these deck UUIDs again.
  static constexpr std::string_view kRemainingStatements[] = {
      "UPDATE deck_identity_owners SET owner_identity = NULL WHERE owner_identity = ?1",
      "DELETE FROM account_privacy_acceptances WHERE owner_identity = ?1",
      "DELETE FROM oauth_completed_logins WHERE owner_identity = ?1",
      "DELETE FROM oauth_pending_logins WHERE expected_owner_identity = ?1",
  };
  for (const std::string_view sql : kRemainingStatements) {
    if (auto ran = run_statement(db, sql, {owner}); !ran) return make_err(std::move(ran).error());
  }
  return deletion;
}

void restore_moved_directories(const BundleStore& bundles,
                               const std::vector<MovedDirectory>& moved) {
  for (const MovedDirectory& directory : moved) {
    auto restored = bundles.restore_bundle_directory(directory.deck_uuid, directory.tombstone);
    // The deletion's own failure is what the caller gets; a failed restore is only logged,
    // and its tombstone is settled by the next open_store.
    if (!restored) std::cerr << "feruna-sync-server: " << restored.error().message() << "\n";
  }
}

// Removes every tombstone even when one fails; the first failure is returned.
Result<Unit, SyncStoreError> remove_tombstones(const BundleStore& bundles,
                                               const std::vector<MovedDirectory>& moved) {
  std::optional<SyncStoreError> first_failure;
  for (const MovedDirectory& directory : moved) {
    auto removed = bundles.remove_delete_tombstone(directory.tombstone);
    if (!removed && !first_failure) first_failure = std::move(removed).error();
  }
  if (first_failure) return make_err(std::move(*first_failure));
  return Unit{};
}

}  // namespace

Result<AccountDeletion, SyncStoreError> SqliteSyncStore::delete_account(
    const std::string& owner_identity) {
  auto owner = require_auth_line("owner_identity", owner_identity);
  if (!owner) return make_err(SyncStoreError::auth(std::move(owner).error()));
  auto db = open_store();
  if (!db) return make_err(std::move(db).error());
  SqliteConnection& connection = db.value();
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) return make_err(begun.error());
  auto uuids = owner_deck_uuids(connection, owner.value());
  if (!uuids) {
    connection.rollback_if_open();
    return make_err(std::move(uuids).error());
  }
  std::vector<MovedDirectory> moved;
  auto deletion = [&]() -> Result<AccountDeletion, SyncStoreError> {
    for (const std::string& uuid : uuids.value()) {
      auto tombstone = bundles_.move_bundle_directory_aside(uuid);
      if (!tombstone) return make_err(std::move(tombstone).error());
      moved.push_back({uuid, std::move(tombstone).value()});
    }
    auto removed = delete_owner_rows(connection, owner.value());
    if (!removed) return removed;
    if (auto committed = connection.commit(); !committed) return make_err(committed.error());
    return removed;
  }();
  if (!deletion) {
    restore_moved_directories(bundles_, moved);
    connection.rollback_if_open();
    return deletion;
  }
  // The deletion is committed; a tombstone that cannot be removed is still reported.
  if (auto removed = remove_tombstones(bundles_, moved); !removed) {
    return make_err(std::move(removed).error());
  }
  return deletion;
}

}  // namespace feruna
