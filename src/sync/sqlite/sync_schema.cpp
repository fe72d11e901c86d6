/*
 * Holds the SQL text that opening the database runs, built from string-literal macros so that each
 * table's columns and creation text are written once and shared between the fresh schema and the
 * migrations that rebuild or add them. Adjacent literals concatenate at compile time, so each
 * constant is one string of several statements. open_database runs kConnectionBatch first.
 * kSchemaBatch creates every current table with IF NOT EXISTS, so it can run over an existing
 * database. The VERSION_BATCH constants replace the single version row, and the other constants
 * each carry one migration step.
 */
#include "sync/sqlite/sync_schema.h"

namespace feruna {

// The current decks columns, shared by kSchemaBatch and the version-1 rebuild so a rebuilt table
// matches a fresh one. Because CREATE TABLE IF NOT EXISTS leaves an existing table alone, a column
// added here also needs its own ALTER constant for databases that already have decks.
#define DECKS_COLUMNS                                                                        \
  "(deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, "                     \
  "visibility TEXT NOT NULL, revision INTEGER NOT NULL, content_bundle_hash TEXT NOT NULL, " \
  "study_history_bundle_hash TEXT, last_upload_device_name TEXT, deck_title TEXT, "          \
  "deck_name TEXT, deck_card_count INTEGER, deck_audio_file_count INTEGER, "                 \
  "deck_managed_audio_file_count INTEGER, deck_audio_formats TEXT NOT NULL DEFAULT '', "     \
  "derivation_version INTEGER NOT NULL DEFAULT 1, bundle_incarnation TEXT, "                 \
  "content_bundle_length INTEGER)"

// Shared by kSchemaBatch and the version-3 rebuild. browser_nonce_digest comes last, and that
// rebuild copies every column except it, so it starts out NULL.
#define PENDING_LOGINS_COLUMNS                                                            \
  "(login_token TEXT PRIMARY KEY NOT NULL, instance_url TEXT NOT NULL, "                  \
  "client_id TEXT NOT NULL, client_secret TEXT NOT NULL, redirect_uri TEXT NOT NULL, "    \
  "expected_owner_identity TEXT, created_at_unix_seconds INTEGER NOT NULL, "              \
  "accepted_notice_version TEXT, accepted_notice_hash TEXT, accepted_lawful_basis TEXT, " \
  "accepted_at_unix_seconds INTEGER, browser_nonce_digest TEXT)"

// Shared by kSchemaBatch and kReservationBackfillBatch; IF NOT EXISTS lets both run on the same
// database. Unlike decks, owner_identity here may be NULL.
#define RESERVATIONS_TABLE                                        \
  "CREATE TABLE IF NOT EXISTS deck_identity_owners "              \
  "(deck_uuid TEXT PRIMARY KEY NOT NULL, owner_identity TEXT);\n" \
  "CREATE INDEX IF NOT EXISTS idx_deck_identity_owners_owner "    \
  "ON deck_identity_owners(owner_identity, deck_uuid);\n"

// The primary key allows one row per owner, notice version and notice hash; inserting the same
// triple again conflicts.
#define PRIVACY_ACCEPTANCES_TABLE                                                            \
  "CREATE TABLE IF NOT EXISTS account_privacy_acceptances "                                  \
  "(owner_identity TEXT NOT NULL, notice_version TEXT NOT NULL, notice_hash TEXT NOT NULL, " \
  "lawful_basis TEXT NOT NULL, accepted_at_unix_seconds INTEGER NOT NULL, "                  \
  "login_token TEXT NOT NULL, PRIMARY KEY (owner_identity, notice_version, notice_hash));\n"

#define COMPLETED_LOGINS_TABLE                                             \
  "CREATE TABLE IF NOT EXISTS oauth_completed_logins "                     \
  "(login_token TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, " \
  "completed_at_unix_seconds INTEGER NOT NULL);\n"

// Kept apart from the column list because the version-3 rebuild drops the old table together with
// its index. The rebuild therefore creates the index again after the copy.
#define PENDING_LOGINS_INDEX                                      \
  "CREATE INDEX IF NOT EXISTS idx_oauth_pending_logins_instance " \
  "ON oauth_pending_logins(instance_url);\n"

// Used by kSchemaBatch and, through kAccountPageTable, by the version-7 migration.
#define ACCOUNT_PAGE_TABLE                                                   \
  "CREATE TABLE IF NOT EXISTS account_page_sessions "                        \
  "(cookie_digest TEXT PRIMARY KEY NOT NULL, owner_identity TEXT NOT NULL, " \
  "expires_at_unix_seconds INTEGER NOT NULL);\n"                             \
  "CREATE INDEX IF NOT EXISTS idx_account_page_sessions_owner "              \
  "ON account_page_sessions(owner_identity);\n"

// The bytes each deck's bundle files take (stored_bytes.h) and their running total, which
// triggers keep in the transaction of every change, whoever writes it (the admin tool too),
// so that no request sums the whole table. The total row starts as the sum of what is there.
#define BUNDLE_SIZES_TABLES                                                                  \
  "CREATE TABLE IF NOT EXISTS deck_bundle_sizes "                                            \
  "(deck_uuid TEXT PRIMARY KEY NOT NULL, bytes INTEGER NOT NULL);\n"                         \
  "CREATE TABLE IF NOT EXISTS deck_bundle_totals "                                           \
  "(id INTEGER PRIMARY KEY CHECK (id = 1), bytes INTEGER NOT NULL);\n"                       \
  "INSERT OR IGNORE INTO deck_bundle_totals (id, bytes) "                                    \
  "SELECT 1, COALESCE(SUM(bytes), 0) FROM deck_bundle_sizes;\n"                              \
  "CREATE TRIGGER IF NOT EXISTS deck_bundle_sizes_insert AFTER INSERT ON deck_bundle_sizes " \
  "BEGIN UPDATE deck_bundle_totals SET bytes = bytes + NEW.bytes; END;\n"                    \
  "CREATE TRIGGER IF NOT EXISTS deck_bundle_sizes_update "                                   \
  "AFTER UPDATE OF bytes ON deck_bundle_sizes "                                              \
  "BEGIN UPDATE deck_bundle_totals SET bytes = bytes - OLD.bytes + NEW.bytes; END;\n"        \
  "CREATE TRIGGER IF NOT EXISTS deck_bundle_sizes_delete AFTER DELETE ON deck_bundle_sizes " \
  "BEGIN UPDATE deck_bundle_totals SET bytes = bytes - OLD.bytes; END;\n"

// How many rows decks and auth_sessions hold, kept by triggers in the transaction of every
// insertion and deletion, so that the metrics scrape counts nothing. Sessions never expire
// (only a sign-out, a revocation or an account deletion ends one), so the row count is the
// number of working sessions. Each row starts as the count of what is there.
#define ROW_COUNTS_TABLE                                                          \
  "CREATE TABLE IF NOT EXISTS table_row_counts "                                  \
  "(table_name TEXT PRIMARY KEY NOT NULL, row_count INTEGER NOT NULL);\n"         \
  "INSERT OR IGNORE INTO table_row_counts (table_name, row_count) "               \
  "SELECT 'decks', COUNT(*) FROM decks;\n"                                        \
  "INSERT OR IGNORE INTO table_row_counts (table_name, row_count) "               \
  "SELECT 'auth_sessions', COUNT(*) FROM auth_sessions;\n" COUNTED_TABLE("decks") \
      COUNTED_TABLE("auth_sessions")

// Defined after ROW_COUNTS_TABLE, which still works because a macro expands only where it is used.
// The argument must be a string literal, since it is joined by concatenation. For example,
// COUNTED_TABLE("decks") gives decks_counted_insert and decks_counted_delete, which add or
// subtract 1 on the 'decks' row. Updates fire neither trigger.
#define COUNTED_TABLE(table)                                                               \
  "CREATE TRIGGER IF NOT EXISTS " table "_counted_insert AFTER INSERT ON " table           \
  " "                                                                                      \
  "BEGIN UPDATE table_row_counts SET row_count = row_count + 1 WHERE table_name = '" table \
  "'; END;\n"                                                                              \
  "CREATE TRIGGER IF NOT EXISTS " table "_counted_delete AFTER DELETE ON " table           \
  " "                                                                                      \
  "BEGIN UPDATE table_row_counts SET row_count = row_count - 1 WHERE table_name = '" table \
  "'; END;\n"

// Drops and recreates the version table so its CHECK admits only the given value. For example,
// VERSION_BATCH("11") leaves the single row 11, and the table refuses any other. This also
// replaces the unchecked table that kConnectionBatch creates.
#define VERSION_BATCH(version)                                                              \
  "DROP TABLE IF EXISTS sync_schema_version;\n"                                             \
  "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY CHECK (version = " version \
  "));\n"                                                                                   \
  "INSERT INTO sync_schema_version(version) VALUES (" version ");\n"

// Creates the version table when it is absent so that reading versions always works; an empty
// table then marks a fresh database. The 15000 ms busy timeout can be overridden through
// DatabaseOptions after this runs. secure_delete makes SQLite overwrite deleted content.
const std::string_view kConnectionBatch =
    "PRAGMA busy_timeout = 15000;\n"
    "PRAGMA secure_delete = ON;\n"
    "CREATE TABLE IF NOT EXISTS sync_schema_version (version INTEGER PRIMARY KEY);\n";

// Every statement is guarded by IF NOT EXISTS or INSERT OR IGNORE, so this runs on a fresh
// database, on a current one at each open, and inside migrations without touching what already
// exists. It adds no columns to existing tables. The seed rows for the totals and row counts are
// inserted only once, and later runs keep the values the triggers maintain.
const std::string_view kSchemaBatch =
    "CREATE TABLE IF NOT EXISTS decks " DECKS_COLUMNS
    ";\n"
    "CREATE INDEX IF NOT EXISTS idx_sync_decks_owner ON decks(owner_identity, deck_uuid);\n"
    "CREATE INDEX IF NOT EXISTS idx_sync_decks_visibility ON decks(visibility, "
    "deck_uuid);\n" RESERVATIONS_TABLE
    "CREATE TABLE IF NOT EXISTS auth_sessions (bearer_token TEXT PRIMARY KEY NOT NULL, "
    "owner_identity TEXT NOT NULL, created_at_unix_seconds INTEGER NOT NULL, "
    "device_name TEXT, last_used_at_unix_seconds INTEGER);\n"
    "CREATE INDEX IF NOT EXISTS idx_auth_sessions_owner ON auth_sessions(owner_identity);\n"
    "CREATE TABLE IF NOT EXISTS oauth_pending_logins " PENDING_LOGINS_COLUMNS
    ";\n" PENDING_LOGINS_INDEX PRIVACY_ACCEPTANCES_TABLE COMPLETED_LOGINS_TABLE
    "CREATE TABLE IF NOT EXISTS oauth_start_attempts (instance_url TEXT NOT NULL, "
    "client_key TEXT NOT NULL, attempted_at_unix_seconds INTEGER NOT NULL);\n"
    "CREATE INDEX IF NOT EXISTS idx_oauth_start_attempts_client "
    "ON oauth_start_attempts(client_key, attempted_at_unix_seconds);\n"
    "CREATE INDEX IF NOT EXISTS idx_oauth_start_attempts_instance "
    "ON oauth_start_attempts(instance_url, attempted_at_unix_seconds);\n" ACCOUNT_PAGE_TABLE
        BUNDLE_SIZES_TABLES ROW_COUNTS_TABLE;

// Written after kSchemaBatch on a fresh database, and by the final step of every migration chain.
const std::string_view kVersionBatch = VERSION_BATCH("11");

const std::string_view kVersion10Batch = VERSION_BATCH("10");

const std::string_view kVersion9Batch = VERSION_BATCH("9");

const std::string_view kVersion8Batch = VERSION_BATCH("8");

const std::string_view kVersion7Batch = VERSION_BATCH("7");

const std::string_view kVersion6Batch = VERSION_BATCH("6");

const std::string_view kVersion5Batch = VERSION_BATCH("5");

// Each intermediate version is set in the transaction of the step that reaches it. A later step
// that fails leaves the last committed version, and the next open resumes from there. The
// version-3 path writes version 4 through its own rebuild batch.
const std::string_view kVersion4Batch = VERSION_BATCH("4");

// Run at every open after migration. It copies each deck's owner into deck_identity_owners, and OR
// IGNORE keeps any reservation row that already exists, even one naming a different owner.
const std::string_view kReservationBackfillBatch = RESERVATIONS_TABLE
    "INSERT OR IGNORE INTO deck_identity_owners (deck_uuid, owner_identity) "
    "SELECT deck_uuid, owner_identity FROM decks;\n";

// A rebuild by rename, copy and drop. The metadata columns get NULL and deck_audio_formats gets
// ''. derivation_version takes its default of 1, and bundle_incarnation and content_bundle_length
// stay NULL, which is why the later column additions check for each column first. The owner and
// visibility indexes go with decks_v1, and the kSchemaBatch that follows creates them again.
const std::string_view kRebuildDecksFromVersion1 =
    "ALTER TABLE decks RENAME TO decks_v1;\n"
    "CREATE TABLE decks " DECKS_COLUMNS
    ";\n"
    "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
    "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, deck_audio_formats) "
    "SELECT deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
    "study_history_bundle_hash, last_upload_device_name, NULL, NULL, NULL, NULL, NULL, '' "
    "FROM decks_v1;\n"
    "DROP TABLE decks_v1;\n";

// SQLite accepts ADD COLUMN with NOT NULL only when a non-null default is given, hence DEFAULT ''
// on deck_audio_formats.
const std::string_view kAddDeckMetadataColumns =
    "ALTER TABLE decks ADD COLUMN deck_title TEXT;\n"
    "ALTER TABLE decks ADD COLUMN deck_name TEXT;\n"
    "ALTER TABLE decks ADD COLUMN deck_card_count INTEGER;\n"
    "ALTER TABLE decks ADD COLUMN deck_audio_file_count INTEGER;\n"
    "ALTER TABLE decks ADD COLUMN deck_managed_audio_file_count INTEGER;\n"
    "ALTER TABLE decks ADD COLUMN deck_audio_formats TEXT NOT NULL DEFAULT '';\n";

// Both tables are IF NOT EXISTS, so a version-3 database that already has either keeps it.
const std::string_view kVersion3MissingTables = PRIVACY_ACCEPTANCES_TABLE COMPLETED_LOGINS_TABLE;

// Runs after the ALTERs have added the columns, and copies them into a table with the current
// definitions. The ALTERed redirect_uri has a default, but the rebuilt one is NOT NULL without a
// default, so each copied row keeps its value. browser_nonce_digest is left NULL. The batch also
// drops oauth_applications and sets version 4 in the same transaction.
const std::string_view kRebuildPendingLoginsFromVersion3 =
    "ALTER TABLE oauth_pending_logins RENAME TO oauth_pending_logins_v3;\n"
    "CREATE TABLE oauth_pending_logins " PENDING_LOGINS_COLUMNS
    ";\n"
    "INSERT INTO oauth_pending_logins (login_token, instance_url, client_id, client_secret, "
    "redirect_uri, expected_owner_identity, created_at_unix_seconds, accepted_notice_version, "
    "accepted_notice_hash, accepted_lawful_basis, accepted_at_unix_seconds) "
    "SELECT login_token, instance_url, client_id, client_secret, redirect_uri, "
    "expected_owner_identity, created_at_unix_seconds, accepted_notice_version, "
    "accepted_notice_hash, accepted_lawful_basis, accepted_at_unix_seconds "
    "FROM oauth_pending_logins_v3;\n"
    "DROP TABLE oauth_pending_logins_v3;\n" PENDING_LOGINS_INDEX
    "DROP TABLE IF EXISTS oauth_applications;\n" VERSION_BATCH("4");

const std::string_view kAddBrowserNonceDigest =
    "ALTER TABLE oauth_pending_logins ADD COLUMN browser_nonce_digest TEXT;\n";

// NOT NULL needs the default, so every existing deck row reads 1.
const std::string_view kAddDerivationVersion =
    "ALTER TABLE decks ADD COLUMN derivation_version INTEGER NOT NULL DEFAULT 1;\n";

const std::string_view kAddBundleIncarnation =
    "ALTER TABLE decks ADD COLUMN bundle_incarnation TEXT;\n";

// Added by the last step of every migration, in the transaction that writes version 11.
const std::string_view kAddContentBundleLength =
    "ALTER TABLE decks ADD COLUMN content_bundle_length INTEGER;\n";

// Each one is added by the version-7 migration unless auth_sessions already has it.
const AddedColumn kVersion7SessionColumns[2] = {
    {"device_name", "TEXT"},
    {"last_used_at_unix_seconds", "INTEGER"},
};

const std::string_view kAccountPageTable = ACCOUNT_PAGE_TABLE;

// Run by the version-8 migration. The seed row sums whatever sizes exist at that moment, and the
// triggers keep the total from then on.
const std::string_view kBundleSizesTables = BUNDLE_SIZES_TABLES;

const std::string_view kRowCountsTable = ROW_COUNTS_TABLE;

// Follows kRowCountsTable in the version-9 migration. If a table_row_counts already held rows, OR
// IGNORE kept their old counts, so these updates reset both rows to the real counts.
const std::string_view kRecountRows =
    "UPDATE table_row_counts SET row_count = (SELECT COUNT(*) FROM decks) "
    "WHERE table_name = 'decks';\n"
    "UPDATE table_row_counts SET row_count = (SELECT COUNT(*) FROM auth_sessions) "
    "WHERE table_name = 'auth_sessions';\n";

// Added one at a time by migrate_from_version3, each only when it is missing. redirect_uri needs
// its default so that existing rows satisfy NOT NULL before the rebuild copies them.
const AddedColumn kVersion3PendingLoginColumns[6] = {
    {"redirect_uri", "TEXT NOT NULL DEFAULT 'urn:ietf:wg:oauth:2.0:oob'"},
    {"expected_owner_identity", "TEXT"},
    {"accepted_notice_version", "TEXT"},
    {"accepted_notice_hash", "TEXT"},
    {"accepted_lawful_basis", "TEXT"},
    {"accepted_at_unix_seconds", "INTEGER"},
};

}  // namespace feruna
