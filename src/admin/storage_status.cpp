/*
 * Gathers the status figures of a storage root. read_counts takes the schema version, account
 * count, deck and session counts, and every deck row inside one read transaction.
 * read_storage_status then sums the on-disk size of each row's bundle file and asks the bundle
 * store for the size of the whole tree. The counts agree with each other, but the file sizes are
 * measured after the snapshot and can drift from it while a server writes.
 */
#include "admin/storage_status.h"

#include <sys/stat.h>

#include "admin/admin_database.h"
#include "admin/stored_bundle.h"
#include "base/saturating_add.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/kept_counts.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/sync_schema.h"

namespace feruna {
namespace {

// Figures taken inside the snapshot. The rows are kept so their bundle files can be measured once
// the transaction is over.
struct Counts {
  int64_t schema_version = 0;
  int64_t accounts = 0;
  int64_t decks = 0;
  int64_t sessions = 0;
  std::vector<DeckRecord> rows;
};

// The kept counts of the current layout; an older one (a root no upgraded server has opened)
// has none, and its tables are counted.
Result<Unit, std::string> count_decks_and_sessions(SqliteConnection& db, Counts& counts) {
  // schema_version must already be set by read_counts, since it chooses between the kept counts
  // and counting the tables.
  if (counts.schema_version >= kSqliteSchemaVersion) {
    auto kept = read_kept_counts(db);
    if (!kept) return make_err(kept.error().message());
    counts.decks = static_cast<int64_t>(kept->decks);
    counts.sessions = static_cast<int64_t>(kept->sessions);
    return Unit{};
  }
  // Each query's result is written through its paired pointer into counts.
  const std::pair<std::string_view, int64_t*> queries[] = {
      {"SELECT COUNT(*) FROM decks", &counts.decks},
      {"SELECT COUNT(*) FROM auth_sessions", &counts.sessions},
  };
  for (const auto& [sql, target] : queries) {
    auto value = query_integer(db, sql);
    if (!value) return make_err(std::move(value).error());
    *target = value.value();
  }
  return Unit{};
}

// One snapshot, so that the figures agree with each other.
Result<Counts, std::string> read_counts(SqliteConnection& db) {
  if (auto begun = db.exec("BEGIN"); !begun) return make_err(begun.error().message());
  // The guard is made right after BEGIN succeeds, so every later return, error or success, passes
  // through it.
  const RollbackGuard snapshot(db);
  Counts counts;
  // The schema version is read before count_decks_and_sessions runs, because that function chooses
  // its method by it.
  const std::pair<std::string_view, int64_t*> queries[] = {
      {"SELECT MAX(version) FROM sync_schema_version", &counts.schema_version},
      {kAccountCountQuery, &counts.accounts},
  };
  for (const auto& [sql, target] : queries) {
    auto value = query_integer(db, sql);
    if (!value) return make_err(std::move(value).error());
    *target = value.value();
  }
  if (auto counted = count_decks_and_sessions(db, counts); !counted) {
    return make_err(std::move(counted).error());
  }
  auto rows = query_decks(db, "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!rows) return make_err(rows.error().message());
  counts.rows = std::move(rows).value();
  return counts;
}

}  // namespace

Result<StorageStatus, std::string> read_storage_status(const std::filesystem::path& root) {
  FERUNA_TRY(auto db, open_existing_database(root));
  FERUNA_TRY(const Counts counts, read_counts(db));

  StorageStatus status{counts.schema_version, counts.accounts, counts.decks, counts.sessions};
  const BundleStore bundles(root);
  for (const DeckRecord& deck : counts.rows) {
    // stored_bundle picks the study-history or the content bundle, whichever the row keeps.
    const auto path = root / stored_bundle(deck).relative_path;
    struct stat info {};
    // A file a later upload replaced meanwhile is not counted; `check` reports real gaps.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      status.bundle_bytes =
          saturating_add(status.bundle_bytes, static_cast<uint64_t>(info.st_size));
    }
  }
  // The whole tree is measured after the per-deck files and outside the snapshot.
  auto tree = bundles.storage_tree_bytes();
  if (!tree) return make_err(tree.error().message());
  status.storage_bytes = tree.value();
  return status;
}

std::string storage_status_text(const StorageStatus& status) {
  return "schema version: " + std::to_string(status.schema_version) +
         "\naccounts: " + std::to_string(status.accounts) +
         "\ndecks: " + std::to_string(status.decks) +
         "\nsessions: " + std::to_string(status.sessions) +
         "\nbundle bytes: " + std::to_string(status.bundle_bytes) +
         "\nstorage bytes: " + std::to_string(status.storage_bytes) + "\n";
}

}  // namespace feruna
