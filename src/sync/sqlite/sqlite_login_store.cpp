// Pending logins, login starts, privacy acceptances and completed logins of the persistent
// store. Every read-then-write sequence runs in one "BEGIN IMMEDIATE" transaction so that
// two requests can neither take the same login nor both pass the same limit.

#include "base/result.h"
#include "sync/login_rate_limits.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/sqlite/pending_login_rows.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/store_input.h"

namespace feruna {
namespace {

// Lets a limit refusal leave a transaction lambda by the same error path as a database failure.
Err<SyncStoreError> auth_failure(SyncAuthError error) {
  return make_err(SyncStoreError::auth(std::move(error)));
}

// Inserts `login` after purging expired logins; with a limit, first refuses when the
// instance already has that many pending logins.
Result<PendingLogin, SyncStoreError> insert_new_login(SqliteConnection& db, PendingLogin login,
                                                      std::optional<uint64_t> pending_limit) {
  // Purging, counting and inserting share one immediate transaction, so the count sees exactly the
  // rows the insert competes with.
  return in_transaction<PendingLogin>(
      db, TransactionBegin::Immediate,
      [&](SqliteConnection& tx) -> Result<PendingLogin, SyncStoreError> {
        // Expiry is judged against the new login's own creation time, not a fresh clock reading.
        if (auto purged = purge_expired_pending_logins(tx, login.created_at_unix_seconds);
            !purged) {
          return make_err(std::move(purged).error());
        }
        // Without a limit, as from create_pending_login, no count is taken.
        if (pending_limit) {
          FERUNA_TRY(
              auto count,
              select_count(tx, "SELECT COUNT(*) FROM oauth_pending_logins WHERE instance_url = ?1",
                           {login.instance_url}));
          // The purge ran earlier in this transaction, so only unexpired logins of this instance
          // count toward the limit.
          if (limit_reached(pending_limit, count)) return auth_failure(too_many_pending_logins());
        }
        FERUNA_RETURN_IF_ERROR(insert_pending_login(tx, login));
        // The login is returned as built, so the caller gets its token and times without reading
        // the row back.
        return login;
      });
}

}  // namespace

// Makes an unbound login with no per-instance limit; errors from building it become auth errors.
Result<PendingLogin, SyncStoreError> SqliteSyncStore::create_pending_login() {
  FERUNA_TRY_MAP(auto login, new_placeholder_login(clock_()), SyncStoreError::auth);
  FERUNA_TRY(auto db, connection());
  return insert_new_login(db, std::move(login), std::nullopt);
}

Result<PendingLogin, SyncStoreError> SqliteSyncStore::start_pending_login(
    const PendingLoginBinding& binding, const SyncLimits& limits) {
  // The binding is validated before any connection is taken, so bad input never touches the
  // database or the limit.
  FERUNA_TRY_MAP(auto checked, check_binding(binding), SyncStoreError::auth);
  FERUNA_TRY_MAP(auto login, new_bound_login(checked, clock_()), SyncStoreError::auth);
  FERUNA_TRY(auto db, connection());
  // Unlike create_pending_login, the per-instance pending limit applies here.
  return insert_new_login(db, std::move(login), limits.max_pending_oauth_logins_per_instance);
}

// Returns none when the token finds no login; otherwise the login with the new binding and, if
// given, the acceptance applied.
Result<std::optional<PendingLogin>, SyncStoreError> SqliteSyncStore::rebind_pending_login(
    const std::string& login_token, const PendingLoginBinding& binding,
    const std::optional<NoticeAcceptance>& acceptance) {
  // These checks already yield store errors, so no mapping is needed as in the calls above.
  FERUNA_TRY(auto checked, check_rebind_inputs(login_token, binding, acceptance));
  const std::optional<NoticeAcceptance>& accepted = checked.acceptance;
  // One clock reading serves both the lookup and the acceptance time, so they agree.
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  using Outcome = std::optional<PendingLogin>;
  return in_transaction<Outcome>(
      db, TransactionBegin::Immediate,
      [&](SqliteConnection& tx) -> Result<Outcome, SyncStoreError> {
        auto found = select_pending_login(tx, checked.login_token, now);
        // A read failure or an empty result is passed through unchanged and nothing is written.
        if (!found || !found.value()) return found;
        PendingLogin login = std::move(*found.value());
        apply_binding(login, checked.binding);
        if (accepted) apply_acceptance(login, *accepted, now);
        // The flag tells the row update whether the acceptance columns are written as well.
        FERUNA_RETURN_IF_ERROR(update_pending_login_row(tx, login, accepted.has_value()));
        return Outcome(std::move(login));
      });
}

// Consumes a pending login once: read, browser check and delete share one immediate transaction,
// so a second call with the same token finds nothing.
Result<std::optional<PendingLogin>, SyncStoreError> SqliteSyncStore::take_pending_login(
    const std::string& login_token, const std::string& browser_nonce_digest) {
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  using Outcome = std::optional<PendingLogin>;
  return in_transaction<Outcome>(
      db, TransactionBegin::Immediate,
      [&](SqliteConnection& tx) -> Result<Outcome, SyncStoreError> {
        auto found = select_pending_login(tx, login_token, now);
        if (!found || !found.value()) return found;
        // A login bound to another browser yields none and stays stored, so the right browser can
        // still take it.
        if (!bound_to_browser(*found.value(), browser_nonce_digest)) return Outcome();
        FERUNA_RETURN_IF_ERROR(run_statement(
            tx, "DELETE FROM oauth_pending_logins WHERE login_token = ?1", {login_token}));
        return found;
      });
}

// Limits login starts per client and per instance over a sliding window, then records this
// attempt.
Result<Unit, SyncStoreError> SqliteSyncStore::record_login_start(const std::string& instance_url,
                                                                 const std::string& client_key,
                                                                 const SyncLimits& limits) {
  // Both keys are checked before any database work; the checked copies are what gets counted and
  // stored.
  FERUNA_TRY(auto instance, require_store_line("instance_url", instance_url));
  FERUNA_TRY(auto client, require_store_line("client_key", client_key));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  return in_transaction<Unit>(
      db, TransactionBegin::Immediate, [&](SqliteConnection& tx) -> Result<Unit, SyncStoreError> {
        FERUNA_TRY(
            auto purge,
            tx.prepare("DELETE FROM oauth_start_attempts WHERE attempted_at_unix_seconds < ?1"));
        // Old attempts are dropped first so the counts cover only the window; with a 3600-second
        // window at now = 10000, rows attempted before 6400 go.
        if (auto purged = purge.bind(1, now - kLoginStartWindowSeconds).run(); !purged) {
          return purged;
        }
        FERUNA_TRY(
            auto by_client,
            select_count(tx, "SELECT COUNT(*) FROM oauth_start_attempts WHERE client_key = ?1",
                         {client}));
        // The client limit is tested before the instance limit, so a caller over both gets the
        // client refusal; a refused attempt is never recorded.
        if (limit_reached(limits.max_oauth_starts_per_client_per_hour, by_client)) {
          return auth_failure(too_many_client_starts());
        }
        FERUNA_TRY(
            auto by_instance,
            select_count(tx, "SELECT COUNT(*) FROM oauth_start_attempts WHERE instance_url = ?1",
                         {instance}));
        if (limit_reached(limits.max_oauth_starts_per_instance_per_hour, by_instance)) {
          return auth_failure(too_many_instance_starts());
        }
        FERUNA_TRY(auto insert, tx.prepare("INSERT INTO oauth_start_attempts (instance_url, "
                                           "client_key, attempted_at_unix_seconds) "
                                           "VALUES (?1, ?2, ?3)"));
        // The attempt is stored with the same now that set the purge cutoff.
        return insert.bind(1, std::string_view(instance))
            .bind(2, std::string_view(client))
            .bind(3, now)
            .run();
      });
}

// Builds the acceptance from the login, mapping its failures to auth errors, and stores it with
// one statement outside any transaction.
Result<Unit, SyncStoreError> SqliteSyncStore::record_privacy_acceptance(
    const std::string& owner_identity, const PendingLogin& login) {
  FERUNA_TRY_MAP(const PrivacyAcceptance accepted, build_privacy_acceptance(owner_identity, login),
                 SyncStoreError::auth);
  FERUNA_TRY(auto db, connection());
  // OR IGNORE turns a conflicting insert into a no-op, leaving the row already stored unchanged.
  FERUNA_TRY(
      auto insert,
      db.prepare(
          "INSERT OR IGNORE INTO account_privacy_acceptances (owner_identity, notice_version, "
          "notice_hash, lawful_basis, accepted_at_unix_seconds, login_token) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6)"));
  return insert.bind(1, std::string_view(accepted.owner_identity))
      .bind(2, std::string_view(accepted.notice_version))
      .bind(3, std::string_view(accepted.notice_hash))
      .bind(4, std::string_view(accepted.lawful_basis))
      .bind(5, accepted.accepted_at_unix_seconds)
      .bind(6, std::string_view(accepted.login_token))
      .run();
}

// Records which owner finished the login, for one later pickup by take_completed_login.
Result<Unit, SyncStoreError> SqliteSyncStore::complete_login(const std::string& login_token,
                                                             const std::string& owner_identity) {
  FERUNA_TRY(auto token, require_store_line("login_token", login_token));
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  FERUNA_TRY(auto db, connection());
  // OR REPLACE makes a conflicting completion overwrite the stored owner and time instead of
  // failing.
  FERUNA_TRY(
      auto insert,
      db.prepare("INSERT OR REPLACE INTO oauth_completed_logins (login_token, owner_identity, "
                 "completed_at_unix_seconds) VALUES (?1, ?2, ?3)"));
  return insert.bind(1, std::string_view(token))
      .bind(2, std::string_view(owner))
      .bind(3, now)
      .run();
}

// One-time handoff: the owner is read and its row deleted in one immediate transaction, so only
// one caller receives it.
Result<std::optional<std::string>, SyncStoreError> SqliteSyncStore::take_completed_login(
    const std::string& login_token) {
  FERUNA_TRY(auto db, connection());
  using Outcome = std::optional<std::string>;
  return in_transaction<Outcome>(
      db, TransactionBegin::Immediate,
      [&](SqliteConnection& tx) -> Result<Outcome, SyncStoreError> {
        auto owner = select_text(
            tx, "SELECT owner_identity FROM oauth_completed_logins WHERE login_token = ?1",
            {login_token});
        // A read failure or a missing row returns as is, with no delete attempted.
        if (!owner || !owner.value()) return owner;
        FERUNA_RETURN_IF_ERROR(run_statement(
            tx, "DELETE FROM oauth_completed_logins WHERE login_token = ?1", {login_token}));
        return owner;
      });
}

}  // namespace feruna
