#pragma once
// The account and session statements of the persistent store on one connection, shared by
// the store and by the admin tool, which runs them beside a server without the store's
// bundle-tree work.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/account_deletion.h"
#include "sync/model/created_session.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/model/session_summary.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// AccountRepository::account_exists: the owner (validated) has a privacy acceptance, a deck,
// a session or a deck UUID reservation.
Result<bool, SyncStoreError> sqlite_account_exists(SqliteConnection& db,
                                                   const std::string& owner_identity);

// A new session of the owner (validated) created at `now`; only the token's digest is stored.
Result<CreatedSession, SyncStoreError> insert_sqlite_session(
    SqliteConnection& db, const std::string& owner_identity,
    const std::optional<std::string>& device_name, int64_t now);

// SessionRepository::list_owner_sessions: oldest first, each named by session_public_id.
Result<std::vector<SessionSummary>, SyncStoreError> select_sqlite_owner_sessions(
    SqliteConnection& db, const std::string& owner_identity);

// LoginRepository::privacy_acceptances: in the order they were accepted.
Result<std::vector<PrivacyAcceptance>, SyncStoreError> select_sqlite_privacy_acceptances(
    SqliteConnection& db, const std::string& owner_identity);

// Removes every session of the owner; how many went.
Result<uint64_t, SyncStoreError> delete_sqlite_owner_sessions(SqliteConnection& db,
                                                              const std::string& owner_identity);

// The owner's deck UUIDs in order. InvalidMetadata "invalid stored deck UUID during account
// deletion: {value}".
Result<std::vector<std::string>, SyncStoreError> owner_deck_uuids(SqliteConnection& db,
                                                                  const std::string& owner);

// The rows of an account deletion (account_deletion_sql.h), inside the caller's transaction;
// the deleted decks and sessions are counted.
Result<AccountDeletion, SyncStoreError> delete_owner_rows(SqliteConnection& db,
                                                          const std::string& owner);

}  // namespace feruna
