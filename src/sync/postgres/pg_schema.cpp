#include "sync/postgres/pg_schema.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "sync/postgres/pg_transaction.h"

namespace feruna {
namespace {

// Index i brings version i to version i + 1. Column names and meanings follow the SQLite
// layout, so that importing a storage root copies rows as they are; bundle bytes live in
// chunk rows that go with their deck row.
constexpr std::string_view kSteps[] = {
    "CREATE TABLE decks (deck_uuid TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, "
    "visibility TEXT NOT NULL, revision BIGINT NOT NULL, content_bundle_hash TEXT NOT NULL, "
    "study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, "
    "deck_name TEXT, deck_card_count BIGINT, deck_audio_file_count BIGINT, "
    "deck_managed_audio_file_count BIGINT, deck_audio_formats TEXT NOT NULL DEFAULT '');\n"
    "CREATE INDEX decks_owner ON decks (owner_identity, deck_uuid);\n"
    "CREATE INDEX decks_visibility ON decks (visibility, deck_uuid);\n"
    "CREATE TABLE deck_bundles (deck_uuid TEXT PRIMARY KEY "
    "REFERENCES decks (deck_uuid) ON DELETE CASCADE, byte_count BIGINT NOT NULL);\n"
    "CREATE TABLE deck_bundle_chunks (deck_uuid TEXT NOT NULL "
    "REFERENCES deck_bundles (deck_uuid) ON DELETE CASCADE, chunk_index INTEGER NOT NULL, "
    "bytes BYTEA NOT NULL, PRIMARY KEY (deck_uuid, chunk_index));\n"
    // Rows of kBundleRowBytes fit a page: kept inline, never compressed (bundles are ZIP
    // archives already) nor split again by TOAST.
    "ALTER TABLE deck_bundle_chunks ALTER COLUMN bytes SET STORAGE PLAIN;\n"
    "CREATE TABLE deck_identity_owners (deck_uuid TEXT PRIMARY KEY, owner_identity TEXT);\n"
    "CREATE INDEX deck_identity_owners_owner ON deck_identity_owners "
    "(owner_identity, deck_uuid);\n"
    "CREATE TABLE auth_sessions (bearer_token TEXT PRIMARY KEY, owner_identity TEXT NOT NULL, "
    "created_at_unix_seconds BIGINT NOT NULL);\n"
    "CREATE INDEX auth_sessions_owner ON auth_sessions (owner_identity);\n"
    "CREATE TABLE oauth_pending_logins (login_token TEXT PRIMARY KEY, "
    "instance_url TEXT NOT NULL, client_id TEXT NOT NULL, client_secret TEXT NOT NULL, "
    "redirect_uri TEXT NOT NULL, expected_owner_identity TEXT, "
    "created_at_unix_seconds BIGINT NOT NULL, accepted_notice_version TEXT, "
    "accepted_notice_hash TEXT, accepted_lawful_basis TEXT, accepted_at_unix_seconds BIGINT);\n"
    "CREATE INDEX oauth_pending_logins_instance ON oauth_pending_logins (instance_url);\n"
    "CREATE TABLE account_privacy_acceptances (owner_identity TEXT NOT NULL, "
    "notice_version TEXT NOT NULL, notice_hash TEXT NOT NULL, lawful_basis TEXT NOT NULL, "
    "accepted_at_unix_seconds BIGINT NOT NULL, login_token TEXT NOT NULL, "
    "PRIMARY KEY (owner_identity, notice_version, notice_hash));\n"
    "CREATE TABLE oauth_completed_logins (login_token TEXT PRIMARY KEY, "
    "owner_identity TEXT NOT NULL, completed_at_unix_seconds BIGINT NOT NULL);\n"
    "CREATE TABLE oauth_start_attempts (instance_url TEXT NOT NULL, client_key TEXT NOT NULL, "
    "attempted_at_unix_seconds BIGINT NOT NULL);\n"
    "CREATE INDEX oauth_start_attempts_client ON oauth_start_attempts "
    "(client_key, attempted_at_unix_seconds);\n"
    "CREATE INDEX oauth_start_attempts_instance ON oauth_start_attempts "
    "(instance_url, attempted_at_unix_seconds);\n",
    // The digest that ties a pending login to the browser that bound it. Logins bound
    // before have none and can no longer be finished; they expire within 900 seconds.
    "ALTER TABLE oauth_pending_logins ADD COLUMN browser_nonce_digest TEXT;\n",
    // Which derivation engine recorded content_bundle_hash (derivation_version.h); existing
    // rows were recorded by engine 1.
    "ALTER TABLE decks ADD COLUMN IF NOT EXISTS derivation_version BIGINT NOT NULL DEFAULT 1;\n",
    // A session's device name and last use (written at most once a minute), and the
    // account page's sign-ins: a cookie digest, its owner and expiry.
    "ALTER TABLE auth_sessions ADD COLUMN IF NOT EXISTS device_name TEXT;\n"
    "ALTER TABLE auth_sessions ADD COLUMN IF NOT EXISTS last_used_at_unix_seconds BIGINT;\n"
    "CREATE TABLE IF NOT EXISTS account_page_sessions (cookie_digest TEXT PRIMARY KEY, "
    "owner_identity TEXT NOT NULL, expires_at_unix_seconds BIGINT NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS account_page_sessions_owner "
    "ON account_page_sessions (owner_identity);\n",
    // The running total of the stored bundle bytes, kept by triggers in the transaction of
    // every change (the admin tool's and the import's too), so that no request sums the whole
    // table. A change of nothing leaves the row alone: an upload writes its bundle's size
    // last, so that it holds the row only until its commit.
    "CREATE TABLE IF NOT EXISTS deck_bundle_totals (id SMALLINT PRIMARY KEY CHECK (id = 1), "
    "byte_count BIGINT NOT NULL);\n"
    "INSERT INTO deck_bundle_totals (id, byte_count) "
    "SELECT 1, COALESCE(SUM(byte_count), 0) FROM deck_bundles "
    "ON CONFLICT (id) DO UPDATE SET byte_count = EXCLUDED.byte_count;\n"
    "CREATE OR REPLACE FUNCTION deck_bundle_totals_follow() RETURNS trigger LANGUAGE plpgsql AS "
    "$$\n"
    "BEGIN\n"
    "  IF TG_OP IN ('UPDATE', 'DELETE') THEN\n"
    "    UPDATE deck_bundle_totals SET byte_count = byte_count - OLD.byte_count;\n"
    "  END IF;\n"
    "  IF TG_OP IN ('INSERT', 'UPDATE') THEN\n"
    "    UPDATE deck_bundle_totals SET byte_count = byte_count + NEW.byte_count;\n"
    "  END IF;\n"
    "  RETURN NULL;\n"
    "END $$;\n"
    "DROP TRIGGER IF EXISTS deck_bundles_inserted ON deck_bundles;\n"
    "DROP TRIGGER IF EXISTS deck_bundles_updated ON deck_bundles;\n"
    "DROP TRIGGER IF EXISTS deck_bundles_deleted ON deck_bundles;\n"
    "CREATE TRIGGER deck_bundles_inserted AFTER INSERT ON deck_bundles FOR EACH ROW "
    "WHEN (NEW.byte_count <> 0) EXECUTE FUNCTION deck_bundle_totals_follow();\n"
    "CREATE TRIGGER deck_bundles_updated AFTER UPDATE OF byte_count ON deck_bundles "
    "FOR EACH ROW WHEN (OLD.byte_count <> NEW.byte_count) "
    "EXECUTE FUNCTION deck_bundle_totals_follow();\n"
    "CREATE TRIGGER deck_bundles_deleted AFTER DELETE ON deck_bundles FOR EACH ROW "
    "WHEN (OLD.byte_count <> 0) EXECUTE FUNCTION deck_bundle_totals_follow();\n",
    // The row counts of decks and auth_sessions, kept so that the metrics scrape counts
    // nothing; sessions never expire, so the row count is the number of working sessions.
    // One row per table, so that a sign-in never waits for an upload; the triggers are
    // deferred to the commit, so that an upload holds the row only while it commits. They
    // are made first: they lock the tables against writers until this step commits, so the
    // counts start from every row there is.
    "CREATE TABLE IF NOT EXISTS table_row_counts (table_name TEXT PRIMARY KEY, "
    "row_count BIGINT NOT NULL);\n"
    "CREATE OR REPLACE FUNCTION table_row_counts_follow() RETURNS trigger LANGUAGE plpgsql AS "
    "$$\n"
    "BEGIN\n"
    "  UPDATE table_row_counts SET row_count = row_count + "
    "CASE TG_OP WHEN 'INSERT' THEN 1 ELSE -1 END WHERE table_name = TG_TABLE_NAME;\n"
    "  RETURN NULL;\n"
    "END $$;\n"
    "DROP TRIGGER IF EXISTS decks_counted ON decks;\n"
    "DROP TRIGGER IF EXISTS auth_sessions_counted ON auth_sessions;\n"
    "CREATE CONSTRAINT TRIGGER decks_counted AFTER INSERT OR DELETE ON decks "
    "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION table_row_counts_follow();\n"
    "CREATE CONSTRAINT TRIGGER auth_sessions_counted AFTER INSERT OR DELETE ON auth_sessions "
    "DEFERRABLE INITIALLY DEFERRED FOR EACH ROW EXECUTE FUNCTION table_row_counts_follow();\n"
    "INSERT INTO table_row_counts (table_name, row_count) "
    "SELECT 'decks', COUNT(*) FROM decks UNION ALL "
    "SELECT 'auth_sessions', COUNT(*) FROM auth_sessions "
    "ON CONFLICT (table_name) DO UPDATE SET row_count = EXCLUDED.row_count;\n",
    // The byte count of the content-only bundle beside its hash; existing rows have none, and
    // a shared download of one learns it by a counting pass.
    "ALTER TABLE decks ADD COLUMN IF NOT EXISTS content_bundle_length BIGINT;\n",
};
static_assert(std::size(kSteps) == kPostgresSchemaVersion);

constexpr std::string_view kVersionTable =
    "CREATE TABLE IF NOT EXISTS feruna_schema_version (version BIGINT NOT NULL)";

Result<int64_t, SyncStoreError> read_version(PgConnection& db) {
  FERUNA_TRY(auto found, db.exec("SELECT COALESCE(MAX(version), 0) FROM feruna_schema_version"));
  return found.integer(0, 0);
}

// Steps run as one multi-statement text: no parameters, so the simple protocol.
Result<Unit, SyncStoreError> run_step(PgConnection& db, std::string_view step) {
  FERUNA_RETURN_IF_ERROR(db.exec_script(step));
  return Unit{};
}

}  // namespace

Result<int64_t, SyncStoreError> require_current_postgres_schema(PgConnection& db) {
  FERUNA_TRY(auto table, db.exec("SELECT to_regclass('feruna_schema_version') IS NOT NULL"));
  if (table.raw(0, 0) != "t") {
    return make_err(SyncStoreError::invalid_metadata("no sync server schema in " + db.describe()));
  }
  FERUNA_TRY(auto version, read_version(db));
  if (version != kPostgresSchemaVersion) {
    return make_err(SyncStoreError::invalid_metadata(
        "PostgreSQL schema version " + std::to_string(version) +
        " is not the one this build knows (" + std::to_string(kPostgresSchemaVersion) +
        "); use the release the servers run"));
  }
  return version;
}

Result<Unit, SyncStoreError> migrate_postgres_schema(PgConnection& db) {
  int64_t migrated_from = 0;
  FERUNA_RETURN_IF_ERROR(
      pg_transaction<Unit>(db, "BEGIN", [&](PgConnection& tx) -> Result<Unit, SyncStoreError> {
        FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Schema, ""));
        FERUNA_RETURN_IF_ERROR(tx.exec(kVersionTable));
        FERUNA_TRY(auto version, read_version(tx));
        if (version > kPostgresSchemaVersion) {
          return make_err(SyncStoreError::invalid_metadata(
              "PostgreSQL schema version " + std::to_string(version) +
              " is newer than this server knows (" + std::to_string(kPostgresSchemaVersion) + ")"));
        }
        for (int64_t step = version; step < kPostgresSchemaVersion; ++step) {
          FERUNA_RETURN_IF_ERROR(run_step(tx, kSteps[step]));
        }
        if (version == kPostgresSchemaVersion) return Unit{};
        FERUNA_RETURN_IF_ERROR(tx.exec("DELETE FROM feruna_schema_version"));
        FERUNA_RETURN_IF_ERROR(tx.exec("INSERT INTO feruna_schema_version (version) VALUES ($1)",
                                       {kPostgresSchemaVersion}));
        migrated_from = version;
        return Unit{};
      }));
  // An operator upgrading wants to see that the layout changed, and from what; servers that
  // found it migrated by another say nothing.
  if (migrated_from > 0) {
    std::fprintf(stderr, "migrated the PostgreSQL database from schema version %lld to %lld\n",
                 static_cast<long long>(migrated_from),
                 static_cast<long long>(kPostgresSchemaVersion));
  }
  return Unit{};
}

}  // namespace feruna
