// Pending logins, login starts, privacy acceptances and completed logins of the PostgreSQL
// store. Counted limits hold the logins lock for their transaction, so two requests to any
// two servers cannot both pass the same limit; hand-outs delete the row they return.

#include "base/result.h"
#include "sync/login_rate_limits.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/postgres/pg_pending_login_rows.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/postgres/postgres_sync_store.h"
#include "sync/store_input.h"

namespace feruna {
namespace {

Err<SyncStoreError> login_failure(SyncAuthError error) {
  return make_err(SyncStoreError::auth(std::move(error)));
}

Result<uint64_t, SyncStoreError> count_rows(PgConnection& db, std::string_view sql,
                                            const std::string& key) {
  FERUNA_TRY(auto found, db.exec(sql, {key}));
  return static_cast<uint64_t>(found.integer(0, 0));
}

// Inserts `login` after purging expired logins; with a limit, first refuses when the
// instance already has that many pending logins.
Result<PendingLogin, SyncStoreError> insert_new_pg_login(PgConnection& db, PendingLogin login,
                                                         std::optional<uint64_t> pending_limit) {
  // The logins lock is taken before the purge and the count, so a concurrent insert from any
  // server waits until this transaction ends. The purge uses the new login's own creation time, so
  // expired rows are gone before they can be counted.
  return pg_transaction<PendingLogin>(
      db, "BEGIN", [&](PgConnection& tx) -> Result<PendingLogin, SyncStoreError> {
        FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Logins, ""));
        FERUNA_RETURN_IF_ERROR(purge_expired_pg_pending_logins(tx, login.created_at_unix_seconds));
        // With std::nullopt, as create_pending_login passes, no count is made, but the lock and
        // purge still run before the insert.
        if (pending_limit) {
          FERUNA_TRY(auto count, count_rows(tx,
                                            "SELECT COUNT(*) FROM oauth_pending_logins "
                                            "WHERE instance_url = $1",
                                            login.instance_url));
          // The refusal returns before insert_pg_pending_login, so a refused login writes no row.
          if (limit_reached(pending_limit, count)) return login_failure(too_many_pending_logins());
        }
        FERUNA_RETURN_IF_ERROR(insert_pg_pending_login(tx, login));
        return login;
      });
}

}  // namespace

// Builds the placeholder login from the clock before leasing a connection, so a build failure
// costs no database work; no pending limit applies.
Result<PendingLogin, SyncStoreError> PostgresSyncStore::create_pending_login() {
  FERUNA_TRY_MAP(auto login, new_placeholder_login(clock_()), SyncStoreError::auth);
  FERUNA_TRY(auto db, pool_.acquire());
  return insert_new_pg_login(*db, std::move(login), std::nullopt);
}

// Checks the binding and builds the login before leasing a connection; the insert then applies the
// per-instance pending limit from `limits`.
Result<PendingLogin, SyncStoreError> PostgresSyncStore::start_pending_login(
    const PendingLoginBinding& binding, const SyncLimits& limits) {
  FERUNA_TRY_MAP(auto checked, check_binding(binding), SyncStoreError::auth);
  FERUNA_TRY_MAP(auto login, new_bound_login(checked, clock_()), SyncStoreError::auth);
  FERUNA_TRY(auto db, pool_.acquire());
  return insert_new_pg_login(*db, std::move(login), limits.max_pending_oauth_logins_per_instance);
}

Result<std::optional<PendingLogin>, SyncStoreError> PostgresSyncStore::rebind_pending_login(
    const std::string& login_token, const PendingLoginBinding& binding,
    const std::optional<NoticeAcceptance>& acceptance) {
  // The checked token, binding and acceptance are used from here on, not the raw arguments.
  FERUNA_TRY(auto checked, check_rebind_inputs(login_token, binding, acceptance));
  const std::optional<NoticeAcceptance>& accepted = checked.acceptance;
  // Read once, so the lookup and the acceptance stamp use the same instant.
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  using Outcome = std::optional<PendingLogin>;
  return pg_transaction<Outcome>(
      *db, "BEGIN", [&](PgConnection& tx) -> Result<Outcome, SyncStoreError> {
        auto found = select_pg_pending_login(tx, checked.login_token, now, std::nullopt);
        // Returning `found` unchanged passes on either its error or its empty optional, and
        // nothing is updated.
        if (!found || !found.value()) return found;
        PendingLogin login = std::move(*found.value());
        apply_binding(login, checked.binding);
        if (accepted) apply_acceptance(login, *accepted, now);
        // The flag passed is whether an acceptance was applied in this call.
        FERUNA_RETURN_IF_ERROR(update_pg_pending_login(tx, login, accepted.has_value()));
        return Outcome(std::move(login));
      });
}

Result<std::optional<PendingLogin>, SyncStoreError> PostgresSyncStore::take_pending_login(
    const std::string& login_token, const std::string& browser_nonce_digest) {
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  using Outcome = std::optional<PendingLogin>;
  // In a transaction, so that a row failing its checks stays as it was.
  return pg_transaction<Outcome>(*db, "BEGIN", [&](PgConnection& tx) {
    // Passes the browser nonce digest where rebind_pending_login passes std::nullopt.
    return select_pg_pending_login(tx, login_token, now, browser_nonce_digest);
  });
}

Result<Unit, SyncStoreError> PostgresSyncStore::record_login_start(const std::string& instance_url,
                                                                   const std::string& client_key,
                                                                   const SyncLimits& limits) {
  // Both strings are checked before a connection is leased, and the checked copies go into the
  // SQL.
  FERUNA_TRY(auto instance, require_store_line("instance_url", instance_url));
  FERUNA_TRY(auto client, require_store_line("client_key", client_key));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  return pg_transaction<Unit>(*db, "BEGIN", [&](PgConnection& tx) -> Result<Unit, SyncStoreError> {
    FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Logins, ""));
    // The window purge runs first, so both counts see only attempts newer than now minus
    // kLoginStartWindowSeconds. For example, with a window of 3600 and now at 10000, attempts
    // before 6400 are deleted.
    FERUNA_RETURN_IF_ERROR(
        tx.exec("DELETE FROM oauth_start_attempts WHERE attempted_at_unix_seconds < $1",
                {now - kLoginStartWindowSeconds}));
    FERUNA_TRY(
        auto by_client,
        count_rows(tx, "SELECT COUNT(*) FROM oauth_start_attempts WHERE client_key = $1", client));
    // The client count is checked before the instance count, so when both limits are reached the
    // client refusal is reported.
    if (limit_reached(limits.max_oauth_starts_per_client_per_hour, by_client)) {
      return login_failure(too_many_client_starts());
    }
    FERUNA_TRY(auto by_instance,
               count_rows(tx, "SELECT COUNT(*) FROM oauth_start_attempts WHERE instance_url = $1",
                          instance));
    if (limit_reached(limits.max_oauth_starts_per_instance_per_hour, by_instance)) {
      return login_failure(too_many_instance_starts());
    }
    // The attempt is recorded only after both limits pass, so refused starts do not add to later
    // counts.
    FERUNA_RETURN_IF_ERROR(
        tx.exec("INSERT INTO oauth_start_attempts (instance_url, client_key, "
                "attempted_at_unix_seconds) VALUES ($1, $2, $3)",
                {instance, client, now}));
    return Unit{};
  });
}

// One statement with no lock or transaction. ON CONFLICT with no target skips a row that would
// break any unique constraint, so a repeated acceptance succeeds without writing.
Result<Unit, SyncStoreError> PostgresSyncStore::record_privacy_acceptance(
    const std::string& owner_identity, const PendingLogin& login) {
  FERUNA_TRY_MAP(const PrivacyAcceptance accepted, build_privacy_acceptance(owner_identity, login),
                 SyncStoreError::auth);
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_RETURN_IF_ERROR(db->exec(
      "INSERT INTO account_privacy_acceptances (owner_identity, notice_version, notice_hash, "
      "lawful_basis, accepted_at_unix_seconds, login_token) VALUES ($1, $2, $3, $4, $5, $6) "
      "ON CONFLICT DO NOTHING",
      {accepted.owner_identity, accepted.notice_version, accepted.notice_hash,
       accepted.lawful_basis, accepted.accepted_at_unix_seconds, accepted.login_token}));
  return Unit{};
}

// Upsert keyed on login_token: completing the same token twice succeeds, and the second owner and
// time replace the first.
Result<Unit, SyncStoreError> PostgresSyncStore::complete_login(const std::string& login_token,
                                                               const std::string& owner_identity) {
  FERUNA_TRY(auto token, require_store_line("login_token", login_token));
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_RETURN_IF_ERROR(db->exec(
      "INSERT INTO oauth_completed_logins (login_token, owner_identity, "
      "completed_at_unix_seconds) VALUES ($1, $2, $3) ON CONFLICT (login_token) DO UPDATE SET "
      "owner_identity = excluded.owner_identity, "
      "completed_at_unix_seconds = excluded.completed_at_unix_seconds",
      {token, owner, now}));
  return Unit{};
}

Result<std::optional<std::string>, SyncStoreError> PostgresSyncStore::take_completed_login(
    const std::string& login_token) {
  FERUNA_TRY(auto db, pool_.acquire());
  // One statement: of two concurrent callers only one gets the row.
  FERUNA_TRY(auto taken, db->exec("DELETE FROM oauth_completed_logins WHERE login_token = $1 "
                                  "RETURNING owner_identity",
                                  {login_token}));
  // Zero rows means the token had no completion, or another caller already took it; both give an
  // empty optional, not an error.
  if (taken.rows() == 0) return std::optional<std::string>();
  return std::optional<std::string>(taken.text(0, 0));
}

}  // namespace feruna
