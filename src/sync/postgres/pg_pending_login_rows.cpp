/*
 * Reads, takes, purges, inserts and updates oauth_pending_logins rows through parameterized
 * statements on the caller's PgConnection. Expiry is judged by created_at_unix_seconds against now
 * minus kPendingLoginLifetimeSeconds, both when a row is selected and when old rows are purged. A
 * selected row is rebuilt into a PendingLogin by column position and passed through
 * check_pending_login before it is returned.
 */
#include "sync/postgres/pg_pending_login_rows.h"

#include "sync/login_rate_limits.h"

namespace feruna {

Result<std::optional<PendingLogin>, SyncStoreError> select_pg_pending_login(
    PgConnection& db, const std::string& login_token, int64_t now,
    const std::optional<std::string>& taken_by) {
  // The order of these columns fixes the positions read back below, so changing it means changing
  // every index passed to found.text and its kin in step.
  static constexpr std::string_view kColumns =
      "login_token, instance_url, client_id, client_secret, redirect_uri, "
      "expected_owner_identity, created_at_unix_seconds, accepted_notice_version, "
      "accepted_notice_hash, accepted_lawful_basis, accepted_at_unix_seconds, "
      "browser_nonce_digest";
  // With taken_by the row must match the browser nonce digest and is deleted and returned by one
  // statement; without it the row is only locked FOR UPDATE until the caller's transaction ends.
  const std::string sql = taken_by ? "DELETE FROM oauth_pending_logins WHERE login_token = $1 AND "
                                     "created_at_unix_seconds >= $2 AND browser_nonce_digest = $3 "
                                     "RETURNING " +
                                         std::string(kColumns)
                                   : "SELECT " + std::string(kColumns) +
                                         " FROM oauth_pending_logins WHERE login_token = $1 AND "
                                         "created_at_unix_seconds >= $2 FOR UPDATE";
  // The select keeps rows with created_at_unix_seconds >= oldest and the purge deletes rows below
  // the same bound, so a row created exactly kPendingLoginLifetimeSeconds ago is still found and
  // not yet purged.
  const int64_t oldest = now - kPendingLoginLifetimeSeconds;
  FERUNA_TRY(auto found, taken_by ? db.exec(sql, {login_token, oldest, *taken_by})
                                  : db.exec(sql, {login_token, oldest}));
  // A missing token, an expired row or, when taking, a row bound to another browser all give an
  // empty optional rather than an error.
  if (found.rows() == 0) return std::optional<PendingLogin>();
  // A row that breaks check_pending_login is mapped to SyncStoreError::auth instead of being
  // returned.
  FERUNA_TRY_MAP(
      auto checked,
      check_pending_login(PendingLogin{
          found.text(0, 0), found.text(0, 1), found.text(0, 2), found.text(0, 3), found.text(0, 4),
          found.optional_text(0, 5), found.integer(0, 6), found.optional_text(0, 7),
          found.optional_text(0, 8), found.optional_text(0, 9), found.optional_integer(0, 10),
          found.optional_text(0, 11)}),
      SyncStoreError::auth);
  return std::optional<PendingLogin>(std::move(checked));
}

Result<Unit, SyncStoreError> purge_expired_pg_pending_logins(PgConnection& db, int64_t now) {
  FERUNA_RETURN_IF_ERROR(
      db.exec("DELETE FROM oauth_pending_logins WHERE created_at_unix_seconds < $1",
              {now - kPendingLoginLifetimeSeconds}));
  return Unit{};
}

Result<Unit, SyncStoreError> insert_pg_pending_login(PgConnection& db, const PendingLogin& login) {
  // The four acceptance columns are left out of the insert, so a new row starts without them.
  FERUNA_RETURN_IF_ERROR(db.exec(
      "INSERT INTO oauth_pending_logins (login_token, instance_url, client_id, client_secret, "
      "redirect_uri, expected_owner_identity, created_at_unix_seconds, browser_nonce_digest) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8)",
      {login.login_token, login.instance_url, login.client_id, login.client_secret,
       login.redirect_uri, login.expected_owner_identity, login.created_at_unix_seconds,
       login.browser_nonce_digest}));
  return Unit{};
}

Result<Unit, SyncStoreError> update_pg_pending_login(PgConnection& db, const PendingLogin& login,
                                                     bool with_acceptance) {
  // Without acceptance the update leaves the four acceptance columns as they are stored, so an
  // acceptance written earlier is kept.
  if (!with_acceptance) {
    FERUNA_RETURN_IF_ERROR(
        db.exec("UPDATE oauth_pending_logins SET instance_url = $1, client_id = $2, "
                "client_secret = $3, redirect_uri = $4, expected_owner_identity = $5, "
                "browser_nonce_digest = $6 WHERE login_token = $7",
                {login.instance_url, login.client_id, login.client_secret, login.redirect_uri,
                 login.expected_owner_identity, login.browser_nonce_digest, login.login_token}));
    return Unit{};
  }
  FERUNA_RETURN_IF_ERROR(
      db.exec("UPDATE oauth_pending_logins SET instance_url = $1, client_id = $2, "
              "client_secret = $3, redirect_uri = $4, expected_owner_identity = $5, "
              "browser_nonce_digest = $6, accepted_notice_version = $7, accepted_notice_hash = $8, "
              "accepted_lawful_basis = $9, accepted_at_unix_seconds = $10 WHERE login_token = $11",
              {login.instance_url, login.client_id, login.client_secret, login.redirect_uri,
               login.expected_owner_identity, login.browser_nonce_digest,
               login.accepted_notice_version, login.accepted_notice_hash,
               login.accepted_lawful_basis, login.accepted_at_unix_seconds, login.login_token}));
  return Unit{};
}

}  // namespace feruna
