/*
 * Reads, inserts, updates and purges rows of oauth_pending_logins. A row counts as live while
 * created_at_unix_seconds is at least now minus kPendingLoginLifetimeSeconds. select_pending_login
 * returns only live rows, and purge_expired_pending_logins deletes every row below that same
 * cut-off. insert_pending_login does not write the acceptance columns; update_pending_login_row
 * writes them only when with_acceptance is set.
 */
#include "sync/sqlite/pending_login_rows.h"

#include "base/result.h"
#include "sync/login_rate_limits.h"

namespace feruna {

Result<std::optional<PendingLogin>, SyncStoreError> select_pending_login(
    SqliteConnection& db, const std::string& login_token, int64_t now) {
  FERUNA_TRY(
      auto select,
      db.prepare(
          "SELECT login_token, instance_url, client_id, client_secret, redirect_uri, "
          "expected_owner_identity, created_at_unix_seconds, accepted_notice_version, "
          "accepted_notice_hash, accepted_lawful_basis, accepted_at_unix_seconds, "
          "browser_nonce_digest "
          "FROM oauth_pending_logins WHERE login_token = ?1 AND created_at_unix_seconds >= ?2"));
  SqliteStatement& row = select;
  // The cut-off is inclusive: with a lifetime of L seconds, a row created exactly at now minus L
  // is still found, and one a second older is not.
  row.bind(1, std::string_view(login_token)).bind(2, now - kPendingLoginLifetimeSeconds);
  FERUNA_TRY(auto found, row.step());
  // An unknown token and an expired row look the same: both give none, not an error.
  if (!found) return std::optional<PendingLogin>();
  // The positions given to PendingLogin must stay in step with the SELECT column list. A failure
  // from check_pending_login is reported as an auth error.
  FERUNA_TRY_MAP(
      auto checked,
      check_pending_login(PendingLogin{
          row.text(0), row.text(1), row.text(2), row.text(3), row.text(4), row.optional_text(5),
          row.integer(6), row.optional_text(7), row.optional_text(8), row.optional_text(9),
          row.optional_integer(10), row.optional_text(11)}),
      SyncStoreError::auth);
  return std::optional<PendingLogin>(std::move(checked));
}

Result<Unit, SyncStoreError> purge_expired_pending_logins(SqliteConnection& db, int64_t now) {
  FERUNA_TRY(auto purge,
             db.prepare("DELETE FROM oauth_pending_logins WHERE created_at_unix_seconds < ?1"));
  // Deletes only rows strictly older than the cut-off, the exact complement of the select's >=
  // test.
  return purge.bind(1, now - kPendingLoginLifetimeSeconds).run();
}

Result<Unit, SyncStoreError> insert_pending_login(SqliteConnection& db, const PendingLogin& login) {
  FERUNA_TRY(
      auto insert,
      db.prepare(
          "INSERT INTO oauth_pending_logins (login_token, instance_url, client_id, client_secret, "
          "redirect_uri, expected_owner_identity, created_at_unix_seconds, browser_nonce_digest) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"));
  // Each bind fills the placeholder of the same number, ?1 to ?8, in the order of the column list.
  return insert.bind(1, std::string_view(login.login_token))
      .bind(2, std::string_view(login.instance_url))
      .bind(3, std::string_view(login.client_id))
      .bind(4, std::string_view(login.client_secret))
      .bind(5, std::string_view(login.redirect_uri))
      .bind(6, login.expected_owner_identity)
      .bind(7, login.created_at_unix_seconds)
      .bind(8, login.browser_nonce_digest)
      .run();
}

Result<Unit, SyncStoreError> update_pending_login_row(SqliteConnection& db,
                                                      const PendingLogin& login,
                                                      bool with_acceptance) {
  // The two statement texts number login_token differently: it is ?7 without acceptance and ?11
  // with it.
  FERUNA_TRY(
      auto update,
      db.prepare(with_acceptance
                     ? "UPDATE oauth_pending_logins SET instance_url = ?1, client_id = ?2, "
                       "client_secret = ?3, redirect_uri = ?4, expected_owner_identity = ?5, "
                       "browser_nonce_digest = ?6, accepted_notice_version = ?7, "
                       "accepted_notice_hash = ?8, accepted_lawful_basis = ?9, "
                       "accepted_at_unix_seconds = ?10 WHERE login_token = ?11"
                     : "UPDATE oauth_pending_logins SET instance_url = ?1, client_id = ?2, "
                       "client_secret = ?3, redirect_uri = ?4, expected_owner_identity = ?5, "
                       "browser_nonce_digest = ?6 WHERE login_token = ?7"));
  SqliteStatement& statement = update;
  statement.bind(1, std::string_view(login.instance_url))
      .bind(2, std::string_view(login.client_id))
      .bind(3, std::string_view(login.client_secret))
      .bind(4, std::string_view(login.redirect_uri))
      .bind(5, login.expected_owner_identity)
      .bind(6, login.browser_nonce_digest);
  // Without acceptance, the accepted_* columns keep whatever values the row already holds.
  if (!with_acceptance) return statement.bind(7, std::string_view(login.login_token)).run();
  // The acceptance fields take ?7 to ?10, and login_token moves to ?11.
  return statement.bind(7, login.accepted_notice_version)
      .bind(8, login.accepted_notice_hash)
      .bind(9, login.accepted_lawful_basis)
      .bind(10, login.accepted_at_unix_seconds)
      .bind(11, std::string_view(login.login_token))
      .run();
}

}  // namespace feruna
