/*
 * Copies a SQLite storage root into an empty PostgreSQL database. import_storage_root opens both
 * sides and migrates the schema. Then, inside one pg_transaction, it takes the schema lock,
 * refuses a target that holds data, copies the decks with their bundles, and copies every table in
 * kTables. Deck rows are copied one at a time by UUID, so that each row's bundle file is read and
 * written right after it; the other tables are copied whole. Each table's row count reaches
 * ImportCounts through the member pointer kept beside its name.
 */
#include "sync/migrate/storage_root_import.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/model/sync_bundle.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_schema.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/open_store.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

// One table copied whole: its name, the column list used verbatim in both the SELECT and the
// INSERT, and the ImportCounts member that receives its row count.
struct CopiedTable {
  std::string_view name;
  std::string_view columns;
  // Pointer to member, so the import loop can write any table's count with counts.*table.count and
  // needs no switch over table names.
  uint64_t ImportCounts::*count;
};

// Every table but decks, whose rows go with their bundles. Same names on both sides.
constexpr CopiedTable kTables[] = {
    {"deck_identity_owners", "deck_uuid, owner_identity", &ImportCounts::reservations},
    {"auth_sessions",
     "bearer_token, owner_identity, created_at_unix_seconds, device_name, "
     "last_used_at_unix_seconds",
     &ImportCounts::sessions},
    {"oauth_pending_logins",
     "login_token, instance_url, client_id, client_secret, redirect_uri, "
     "expected_owner_identity, created_at_unix_seconds, accepted_notice_version, "
     "accepted_notice_hash, accepted_lawful_basis, accepted_at_unix_seconds, "
     "browser_nonce_digest",
     &ImportCounts::pending_logins},
    {"oauth_completed_logins", "login_token, owner_identity, completed_at_unix_seconds",
     &ImportCounts::completed_logins},
    {"account_privacy_acceptances",
     "owner_identity, notice_version, notice_hash, lawful_basis, accepted_at_unix_seconds, "
     "login_token",
     &ImportCounts::privacy_acceptances},
    {"oauth_start_attempts", "instance_url, client_key, attempted_at_unix_seconds",
     &ImportCounts::login_starts},
};

// Counts columns by their separating commas: "deck_uuid, owner_identity" has one comma, so 2. An
// empty list still gives 1.
size_t column_count(std::string_view columns) {
  return static_cast<size_t>(std::count(columns.begin(), columns.end(), ',')) + 1;
}

// Copies the rows (with a deck UUID: only that deck's row) column by column as text;
// PostgreSQL converts each to its column's type. Returns how many rows were copied.
Result<uint64_t, SyncStoreError> copy_rows(SqliteConnection& from, PgConnection& to,
                                           std::string_view table, std::string_view columns,
                                           const std::optional<std::string>& deck_uuid) {
  // The same column list drives both statements, so SQLite column i always feeds PostgreSQL
  // placeholder i+1.
  const size_t count = column_count(columns);
  std::string placeholders;
  // Builds numbered placeholders, one per column: for three columns, "$1, $2, $3".
  for (size_t i = 1; i <= count; ++i) {
    placeholders += (i > 1 ? ", $" : "$") + std::to_string(i);
  }
  const std::string insert = "INSERT INTO " + std::string(table) + " (" + std::string(columns) +
                             ") VALUES (" + placeholders + ")";
  FERUNA_TRY(auto select,
             from.prepare("SELECT " + std::string(columns) + " FROM " + std::string(table) +
                          (deck_uuid ? " WHERE deck_uuid = ?1" : "")));
  if (deck_uuid) select.bind(1, std::string_view(*deck_uuid));
  uint64_t copied = 0;
  while (true) {
    FERUNA_TRY(auto row, select.step());
    // No row means the SELECT is exhausted; the number of rows inserted so far is the result.
    if (!row) return copied;
    std::vector<PgParam> values;
    for (size_t i = 0; i < count; ++i)
      values.emplace_back(select.optional_text(static_cast<int>(i)));
    // One INSERT per row; a failing insert stops the copy with that error, and the partial count
    // is not returned.
    FERUNA_RETURN_IF_ERROR(to.exec(insert, values));
    ++copied;
  }
}

// Builds a single query of ORed EXISTS tests over decks and every kTables table, so one value
// answers whether any of them holds a row.
Result<Unit, SyncStoreError> require_empty(PgConnection& db) {
  std::string sql = "SELECT EXISTS (SELECT 1 FROM decks)";
  for (const CopiedTable& table : kTables) {
    sql += " OR EXISTS (SELECT 1 FROM " + std::string(table.name) + ")";
  }
  FERUNA_TRY(auto found, db.exec(sql));
  // "f" is PostgreSQL's text form of false; any other answer refuses the import.
  if (found.raw(0, 0) == "f") return Unit{};
  return make_err(SyncStoreError::invalid_metadata(
      "import needs an empty PostgreSQL database; it already holds sync data"));
}

// Each deck's row, then its bundle file, checked against the row's hash.
Result<Unit, SyncStoreError> copy_decks(SqliteConnection& from, const BundleStore& bundles,
                                        PgConnection& to, ImportCounts& counts) {
  // Lists the decks in deck_uuid order; each row is then copied on its own through copy_rows with
  // that UUID as filter.
  FERUNA_TRY(auto decks, query_decks(from, "FROM decks ORDER BY deck_uuid", std::nullopt));
  for (const DeckRecord& deck : decks) {
    FERUNA_TRY(auto copied,
               copy_rows(from, to, "decks", kDeckRowWrittenColumnNames, deck.deck_uuid));
    // The filtered copy must match exactly one row. Zero or several means the SQLite data no
    // longer matches the listed deck, and the import stops.
    if (copied != 1) {
      return make_err(SyncStoreError::invalid_metadata("deck row of " + deck.deck_uuid +
                                                       " changed during the import"));
    }
    FERUNA_TRY(auto stored, read_row_bundle_file(bundles, deck));
    FERUNA_TRY(const std::string_view bytes, row_bundle_bytes(stored));
    // The bundle goes in under the same deck UUID right after its row. The counts grow only once
    // both the row and the bundle are written.
    FERUNA_RETURN_IF_ERROR(write_pg_bundle(to, deck.deck_uuid, bytes));
    ++counts.decks;
    // Sums the byte length of every bundle written, across all decks.
    counts.bundle_bytes += bytes.size();
  }
  return Unit{};
}

}  // namespace

Result<ImportCounts, SyncStoreError> import_storage_root(const std::filesystem::path& root,
                                                         const std::string& database_url) {
  // The BundleStore is built first because open_store takes it, and copy_decks later reads bundle
  // files from it.
  const BundleStore bundles(root);
  FERUNA_TRY(auto from, open_store(bundles, DatabaseOptions{}));
  FERUNA_TRY(auto to, PgConnection::connect(database_url));
  // Schema migration runs on the plain connection, before the transaction opens.
  FERUNA_RETURN_IF_ERROR(migrate_postgres_schema(to));
  return pg_transaction<ImportCounts>(
      to, "BEGIN", [&](PgConnection& tx) -> Result<ImportCounts, SyncStoreError> {
        // The schema lock is taken before the emptiness check, so the check and all the copies run
        // while it is held.
        FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Schema, ""));
        FERUNA_RETURN_IF_ERROR(require_empty(tx));
        ImportCounts counts;
        FERUNA_RETURN_IF_ERROR(copy_decks(from, bundles, tx, counts));
        for (const CopiedTable& table : kTables) {
          FERUNA_TRY(auto copied, copy_rows(from, tx, table.name, table.columns, std::nullopt));
          // Stores the count in the table's own member: for auth_sessions this sets
          // counts.sessions.
          counts.*table.count = copied;
        }
        return counts;
      });
}

std::string describe_import(const ImportCounts& counts) {
  return "imported " + std::to_string(counts.decks) + " decks (" +
         std::to_string(counts.bundle_bytes) + " bundle bytes, every hash verified), " +
         std::to_string(counts.reservations) + " deck UUID reservations, " +
         std::to_string(counts.sessions) + " sessions, " + std::to_string(counts.pending_logins) +
         " pending logins, " + std::to_string(counts.completed_logins) + " completed logins, " +
         std::to_string(counts.privacy_acceptances) + " privacy acceptances, " +
         std::to_string(counts.login_starts) + " login starts";
}

}  // namespace feruna
