// Sessions, privacy acceptances and the account-existence test of the persistent store. Bearer
// tokens are stored only as their digest, so a copy of the database does not hand out working
// credentials.

#include <algorithm>

#include "base/result.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/account_rows.h"
#include "sync/sqlite/collected_rows.h"
#include "sync/sqlite/sqlite_account_snapshot.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {

Result<CreatedSession, SyncStoreError> SqliteSyncStore::create_session(
    const std::string& owner_identity, const std::optional<std::string>& device_name) {
  FERUNA_TRY(auto db, connection());
  return insert_sqlite_session(db, owner_identity, device_name, clock_());
}

// Only a use a minute after the last one recorded writes, so the API's reads stay reads.
Result<std::optional<std::string>, SyncStoreError> SqliteSyncStore::lookup_session(
    const std::string& bearer_token) {
  const std::string digest = token_digest(bearer_token);
  FERUNA_TRY(auto db, connection());
  std::string owner;
  std::optional<int64_t> last_used;
  {
    FERUNA_TRY(auto select, db.prepare_kept("SELECT owner_identity, last_used_at_unix_seconds "
                                            "FROM auth_sessions WHERE bearer_token = ?1"));
    FERUNA_TRY(auto row, select.bind(1, std::string_view(digest)).step());
    if (!row) return std::optional<std::string>();
    owner = select.text(0);
    last_used = select.optional_integer(1);
  }  // the read ends here: a write begun inside it would fail at once when another commits
  const int64_t now = clock_();
  if (!last_used || now - *last_used >= kSessionUseResolutionSeconds) {
    // Only the account page reads it: a busy database must not turn the request away.
    auto touch = db.prepare_kept(
        "UPDATE auth_sessions SET last_used_at_unix_seconds = ?1 WHERE bearer_token = ?2");
    if (touch) (void)touch->bind(1, now).bind(2, std::string_view(digest)).run();
  }
  return std::optional<std::string>(std::move(owner));
}

Result<std::vector<SessionSummary>, SyncStoreError> SqliteSyncStore::list_owner_sessions(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return select_sqlite_owner_sessions(db, owner_identity);
}

Result<bool, SyncStoreError> SqliteSyncStore::revoke_owner_session(
    const std::string& owner_identity, const std::string& session_id) {
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(auto select,
             db.prepare("SELECT bearer_token FROM auth_sessions WHERE owner_identity = ?1"));
  select.bind(1, owner_identity);
  FERUNA_TRY(auto digests,
             collect_rows(select, [](const SqliteStatement& row) { return row.text(0); }));
  const auto digest = std::find_if(digests.begin(), digests.end(), [&](const std::string& stored) {
    return session_public_id(stored) == session_id;
  });
  if (digest == digests.end()) return false;
  FERUNA_TRY(auto removed, run_counting_changes(db,
                                                "DELETE FROM auth_sessions WHERE bearer_token = ?1 "
                                                "AND owner_identity = ?2",
                                                {*digest, owner_identity}));
  return removed > 0;
}

Result<bool, SyncStoreError> SqliteSyncStore::revoke_session(const std::string& bearer_token) {
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(auto removed,
             run_counting_changes(db, "DELETE FROM auth_sessions WHERE bearer_token = ?1",
                                  {token_digest(bearer_token)}));
  return removed > 0;
}

Result<uint64_t, SyncStoreError> SqliteSyncStore::revoke_owner_sessions(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return delete_sqlite_owner_sessions(db, owner_identity);
}

Result<bool, SyncStoreError> SqliteSyncStore::account_exists(const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return sqlite_account_exists(db, owner_identity);
}

Result<Unit, SyncStoreError> SqliteSyncStore::read_account_snapshot(
    const std::string& owner_identity, AccountSnapshotReader& reader) {
  FERUNA_TRY(auto db, connection());
  return read_sqlite_account_snapshot(db, bundles_, owner_identity, reader);
}

Result<std::vector<PrivacyAcceptance>, SyncStoreError> SqliteSyncStore::privacy_acceptances(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return select_sqlite_privacy_acceptances(db, owner_identity);
}

}  // namespace feruna
