#include "sync/sqlite/sync_database.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/model/auth_token.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

constexpr std::string_view kInspectContext = "could not inspect sync server database file";

Result<Unit, SyncStoreError> create_database_file(const std::filesystem::path& path) {
  // Owner-only: the file holds session digests and account data.
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    return make_err(
        SyncStoreError::io_errno("could not create sync server database file", path, errno));
  }
  return Unit{};
}

// Checks the file and creates it when absent; returns the root's canonical path.
Result<std::filesystem::path, SyncStoreError> prepare_database_file(
    const std::filesystem::path& root, std::filesystem::path& database_path) {
  FERUNA_RETURN_IF_ERROR(require_single_component(kDatabaseFileName, "sync server database file"));
  FERUNA_TRY(auto canonical_root, ensure_storage_directory(root));
  database_path = root / kDatabaseFileName;
  FERUNA_TRY(auto presence, check_storage_file(database_path, kInspectContext));
  if (presence == StorageFilePresence::Absent) {
    FERUNA_RETURN_IF_ERROR(create_database_file(database_path));
    FERUNA_RETURN_IF_ERROR(check_storage_file(database_path, kInspectContext));
  }
  FERUNA_RETURN_IF_ERROR(check_storage_containment(database_path, canonical_root));
  return canonical_root;
}

Result<std::vector<int64_t>, SyncStoreError> schema_versions(SqliteConnection& db) {
  FERUNA_TRY(auto statement,
             db.prepare_kept("SELECT version FROM sync_schema_version ORDER BY version"));
  std::vector<int64_t> versions;
  while (true) {
    FERUNA_TRY(auto row, statement.step());
    if (!row) return versions;
    versions.push_back(statement.integer(0));
  }
}

Result<Unit, SyncStoreError> run_batches(SqliteConnection& db,
                                         std::initializer_list<std::string_view> batches) {
  for (std::string_view batch : batches) {
    auto done = db.exec(batch);
    if (!done) return done;
  }
  return Unit{};
}

Result<bool, SyncStoreError> table_exists(SqliteConnection& db, std::string_view name) {
  FERUNA_TRY(
      auto count,
      db.prepare_kept("SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = ?1"));
  count.bind(1, name);
  FERUNA_TRY(auto row, count.step());
  return row && count.integer(0) > 0;
}

Result<Unit, SyncStoreError> migrate_from_version1(SqliteConnection& db) {
  const auto migrate = [&](SqliteConnection&) -> Result<Unit, SyncStoreError> {
    // The query's statement must be finished before the table is renamed and dropped.
    FERUNA_TRY(auto exists, table_exists(db, "decks"));
    if (exists) {
      auto rebuilt = db.exec(kRebuildDecksFromVersion1);
      if (!rebuilt) return rebuilt;
    }
    return run_batches(db, {kSchemaBatch, kVersion4Batch});
  };
  return in_transaction<Unit>(db, TransactionBegin::Deferred, migrate);
}

Result<Unit, SyncStoreError> migrate_from_version2(SqliteConnection& db) {
  return in_transaction<Unit>(db, TransactionBegin::Deferred, [&](SqliteConnection&) {
    return run_batches(db, {kAddDeckMetadataColumns, kSchemaBatch, kVersion4Batch});
  });
}

Result<bool, SyncStoreError> pending_login_column_exists(SqliteConnection& db,
                                                         std::string_view name) {
  FERUNA_TRY(auto info, db.prepare("PRAGMA table_info(oauth_pending_logins)"));
  while (true) {
    FERUNA_TRY(auto row, info.step());
    if (!row) return false;
    if (info.text(1) == name) return true;
  }
}

Result<Unit, SyncStoreError> migrate_from_version3(SqliteConnection& db) {
  // The column additions commit one by one; a later failure leaves them in place, and
  // the next open checks each column again before adding it.
  for (const AddedColumn& column : kVersion3PendingLoginColumns) {
    FERUNA_TRY(auto exists, pending_login_column_exists(db, column.name));
    if (exists) continue;
    const std::string sql = "ALTER TABLE oauth_pending_logins ADD COLUMN " +
                            std::string(column.name) + " " + std::string(column.type) + ";";
    auto added = db.exec(sql);
    if (!added) return added;
  }
  auto tables = db.exec(kVersion3MissingTables);
  if (!tables) return tables;
  return in_transaction<Unit>(db, TransactionBegin::Deferred, [&](SqliteConnection&) {
    return db.exec(kRebuildPendingLoginsFromVersion3);
  });
}

Result<bool, SyncStoreError> column_exists(SqliteConnection& db, std::string_view table,
                                           std::string_view name) {
  FERUNA_TRY(auto info, db.prepare("SELECT COUNT(*) FROM pragma_table_info(?1) WHERE name = ?2"));
  FERUNA_TRY(auto row, info.bind(1, table).bind(2, name).step());
  return row && info.integer(0) > 0;
}

// Creates what a version-4 database may lack and adds the browser nonce digest, unless a
// batch above already made the table with it, in the transaction that sets version 5.
Result<Unit, SyncStoreError> migrate_from_version4(SqliteConnection& db) {
  return in_transaction<Unit>(
      db, TransactionBegin::Deferred, [&](SqliteConnection&) -> Result<Unit, SyncStoreError> {
        FERUNA_RETURN_IF_ERROR(db.exec(kSchemaBatch));
        FERUNA_TRY(auto exists, column_exists(db, "oauth_pending_logins", "browser_nonce_digest"));
        if (!exists) {
          FERUNA_RETURN_IF_ERROR(db.exec(kAddBrowserNonceDigest));
        }
        return db.exec(kVersion5Batch);
      });
}

// Adds the decks column `column` with `add_column`, unless the version-1 rebuild already made
// decks with it, in the transaction that runs `version_batch`.
Result<Unit, SyncStoreError> add_deck_column(SqliteConnection& db, std::string_view column,
                                             std::string_view add_column,
                                             std::string_view version_batch) {
  return in_transaction<Unit>(db, TransactionBegin::Deferred,
                              [&](SqliteConnection&) -> Result<Unit, SyncStoreError> {
                                FERUNA_TRY(auto exists, column_exists(db, "decks", column));
                                if (!exists) {
                                  FERUNA_RETURN_IF_ERROR(db.exec(add_column));
                                }
                                return db.exec(version_batch);
                              });
}

// Adds the session columns of a device's name and last use, unless a batch above already
// made auth_sessions with them, and the account page's table, in the transaction that sets
// version 8.
Result<Unit, SyncStoreError> migrate_from_version7(SqliteConnection& db) {
  return in_transaction<Unit>(
      db, TransactionBegin::Deferred, [&](SqliteConnection&) -> Result<Unit, SyncStoreError> {
        for (const AddedColumn& column : kVersion7SessionColumns) {
          FERUNA_TRY(auto exists, column_exists(db, "auth_sessions", column.name));
          if (exists) continue;
          FERUNA_RETURN_IF_ERROR(db.exec("ALTER TABLE auth_sessions ADD COLUMN " +
                                         std::string(column.name) + " " + std::string(column.type) +
                                         ";"));
        }
        FERUNA_RETURN_IF_ERROR(db.exec(kAccountPageTable));
        return db.exec(kVersion8Batch);
      });
}

// Adds the running total of the stored bytes, computed from the recorded sizes, in the
// transaction that sets version 9.
Result<Unit, SyncStoreError> migrate_from_version8(SqliteConnection& db) {
  return in_transaction<Unit>(db, TransactionBegin::Deferred, [&](SqliteConnection&) {
    return run_batches(db, {kBundleSizesTables, kVersion9Batch});
  });
}

// Adds the kept row counts, computed from the rows (whatever a table of that name held), in the
// transaction that sets version 10.
Result<Unit, SyncStoreError> migrate_from_version9(SqliteConnection& db) {
  return in_transaction<Unit>(db, TransactionBegin::Deferred, [&](SqliteConnection&) {
    return run_batches(db, {kRowCountsTable, kRecountRows, kVersion10Batch});
  });
}

// Versions 1 to 3 become version 4 by their own migrations; version 4 stays as it is.
Result<Unit, SyncStoreError> migrate_to_version4(SqliteConnection& db, int64_t version) {
  switch (version) {
    case 1:
      return migrate_from_version1(db);
    case 2:
      return migrate_from_version2(db);
    case 3:
      return migrate_from_version3(db);
  }
  return Unit{};
}

Result<Unit, SyncStoreError> bring_to_current_version(SqliteConnection& db) {
  FERUNA_TRY(auto versions, schema_versions(db));
  const std::vector<int64_t>& found = versions;
  if (found.empty()) return run_batches(db, {kSchemaBatch, kVersionBatch});
  if (found.size() != 1 || found[0] < 1 || found[0] > kSqliteSchemaVersion) {
    return make_err(SyncStoreError::invalid_metadata("unsupported sync server schema version"));
  }
  if (found[0] == kSqliteSchemaVersion) return db.exec(kSchemaBatch);
  FERUNA_RETURN_IF_ERROR(migrate_to_version4(db, found[0]));
  if (found[0] < 5) {
    FERUNA_RETURN_IF_ERROR(migrate_from_version4(db));
  }
  if (found[0] < 6) {
    FERUNA_RETURN_IF_ERROR(
        add_deck_column(db, "derivation_version", kAddDerivationVersion, kVersion6Batch));
  }
  if (found[0] < 7) {
    FERUNA_RETURN_IF_ERROR(
        add_deck_column(db, "bundle_incarnation", kAddBundleIncarnation, kVersion7Batch));
  }
  if (found[0] < 8) {
    FERUNA_RETURN_IF_ERROR(migrate_from_version7(db));
  }
  if (found[0] < 9) {
    FERUNA_RETURN_IF_ERROR(migrate_from_version8(db));
  }
  if (found[0] < 10) {
    FERUNA_RETURN_IF_ERROR(migrate_from_version9(db));
  }
  FERUNA_RETURN_IF_ERROR(
      add_deck_column(db, "content_bundle_length", kAddContentBundleLength, kVersionBatch));
  // An operator upgrading wants to see that the layout changed, and from what.
  std::fprintf(stderr, "migrated the sync database from schema version %lld to %lld\n",
               static_cast<long long>(found[0]), static_cast<long long>(kSqliteSchemaVersion));
  return Unit{};
}

// Sessions written before tokens were hashed keep the plain token; store its digest
// instead. Each row commits alone, so a failure leaves earlier rows converted.
Result<Unit, SyncStoreError> convert_plain_session_tokens(SqliteConnection& db) {
  FERUNA_TRY(
      auto select,
      db.prepare("SELECT bearer_token FROM auth_sessions WHERE bearer_token NOT LIKE 'sha256:%'"));
  std::vector<std::string> plain;
  while (true) {
    FERUNA_TRY(auto row, select.step());
    if (!row) break;
    plain.push_back(select.text(0));
  }
  for (const std::string& token : plain) {
    FERUNA_TRY(auto update,
               db.prepare("UPDATE auth_sessions SET bearer_token = ?1 WHERE bearer_token = ?2"));
    auto done = update.bind(1, token_digest(token)).bind(2, token).run();
    if (!done) return done;
  }
  return Unit{};
}

}  // namespace

Result<SchemaState, SyncStoreError> inspect_schema(SqliteConnection& db) {
  FERUNA_TRY(auto exists, table_exists(db, "sync_schema_version"));
  if (!exists) return SchemaState::Absent;
  FERUNA_TRY(auto versions, schema_versions(db));
  if (versions.empty()) return SchemaState::Absent;
  if (versions.size() == 1 && versions[0] == kSqliteSchemaVersion) return SchemaState::Current;
  if (versions.size() == 1 && versions[0] >= 1 && versions[0] < kSqliteSchemaVersion) {
    return SchemaState::Older;
  }
  return make_err(SyncStoreError::invalid_metadata("unsupported sync server schema version"));
}

Result<SqliteConnection, SyncStoreError> open_database(const std::filesystem::path& root,
                                                       const DatabaseOptions& options) {
  std::filesystem::path database_path;
  FERUNA_RETURN_IF_ERROR(prepare_database_file(root, database_path));
  FERUNA_TRY(auto db, SqliteConnection::open(database_path.string()));
  FERUNA_RETURN_IF_ERROR(db.exec(kConnectionBatch));
  if (options.busy_timeout_ms) sqlite3_busy_timeout(db.handle(), *options.busy_timeout_ms);
  for (auto step : {bring_to_current_version,
                    +[](SqliteConnection& c) { return c.exec(kReservationBackfillBatch); },
                    convert_plain_session_tokens}) {
    FERUNA_RETURN_IF_ERROR(step(db));
  }
  return db;
}

}  // namespace feruna
