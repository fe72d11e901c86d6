/*
 * Runs the account commands on a SQLite storage root. Each one passes its row changes through
 * in_account_transaction, which opens the current database, checks in an immediate transaction
 * that the identity names an account, and calls the command's body in that same transaction.
 * Deletion touches the bundle tree only after that transaction has returned: it moves each deleted
 * deck's directory aside and removes it.
 */
#include "admin/sqlite_accounts.h"

#include <optional>
#include <vector>

#include "admin/admin_database.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/model/unix_time.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/stored_bytes.h"

namespace feruna {
namespace {

// Runs `body(db)` after the existence check, all in one write transaction.
template <typename T, typename Body>
Result<T, std::string> in_account_transaction(const std::filesystem::path& root,
                                              const std::string& identity, Body&& body) {
  FERUNA_TRY(auto db, open_current_database(root));
  auto outcome = in_transaction<std::optional<T>>(
      db, TransactionBegin::Immediate,
      [&](SqliteConnection& tx) -> Result<std::optional<T>, SyncStoreError> {
        FERUNA_TRY(const bool known, sqlite_account_exists(tx, identity));
        // An unknown identity is not a store error inside the transaction; the empty optional
        // becomes "no account with identity" only after the transaction ends.
        if (!known) return std::optional<T>();
        FERUNA_TRY(auto done, body(tx));
        return std::optional<T>(std::move(done));
      });
  // Store errors are reduced to their message text, the form every admin command reports.
  if (!outcome) return make_err(outcome.error().message());
  if (!outcome.value()) return make_err("no account with identity " + identity);
  return std::move(*outcome.value());
}

struct DeletedAccount {
  AccountDeletion counts;
  std::vector<std::string> deck_uuids;
};

// The deck UUIDs are read before the owner's rows are deleted and are returned, so that their
// directories can still be found after the commit.
Result<DeletedAccount, SyncStoreError> delete_rows(SqliteConnection& db,
                                                   const std::string& identity) {
  FERUNA_TRY(auto uuids, owner_deck_uuids(db, identity));
  for (const std::string& uuid : uuids) FERUNA_RETURN_IF_ERROR(forget_stored_bytes(db, uuid));
  FERUNA_TRY(auto counts, delete_owner_rows(db, identity));
  return DeletedAccount{counts, std::move(uuids)};
}

// After the commit nothing can bring these directories back: their UUIDs are retired.
Result<Unit, SyncStoreError> remove_deck_directories(const std::filesystem::path& root,
                                                     const std::vector<std::string>& uuids) {
  const BundleStore bundles(root);
  // Each directory is moved aside as a tombstone before it is removed; the first failure stops the
  // loop and leaves the remaining directories in place.
  for (const std::string& uuid : uuids) {
    FERUNA_TRY(auto tombstone, bundles.move_bundle_directory_aside(uuid));
    FERUNA_RETURN_IF_ERROR(bundles.remove_delete_tombstone(tombstone));
  }
  return Unit{};
}

}  // namespace

Result<uint64_t, std::string> sqlite_revoke_sessions(const std::filesystem::path& root,
                                                     const std::string& identity) {
  return in_account_transaction<uint64_t>(root, identity, [&](SqliteConnection& db) {
    return delete_sqlite_owner_sessions(db, identity);
  });
}

Result<AccountDeletion, std::string> sqlite_delete_account(const std::filesystem::path& root,
                                                           const std::string& identity) {
  FERUNA_TRY(auto deleted,
             in_account_transaction<DeletedAccount>(
                 root, identity, [&](SqliteConnection& db) { return delete_rows(db, identity); }));
  // The deletion is already committed and cannot be undone here, so the error says that the
  // account is gone and only its files remain.
  if (auto removed = remove_deck_directories(root, deleted.deck_uuids); !removed) {
    return make_err("account deleted, but its bundle files stay: " + removed.error().message());
  }
  return deleted.counts;
}

Result<std::string, std::string> sqlite_create_session(
    const std::filesystem::path& root, const std::string& identity,
    const std::optional<std::string>& device_name) {
  FERUNA_TRY(auto session,
             in_account_transaction<CreatedSession>(root, identity, [&](SqliteConnection& db) {
               return insert_sqlite_session(db, identity, device_name, unix_seconds_now());
             }));
  // Only the bearer token leaves this function; the rest of CreatedSession is dropped.
  return std::move(session.bearer_token);
}

}  // namespace feruna
