#include "admin/storage_status.h"

#include <sys/stat.h>

#include "admin/admin_database.h"
#include "admin/stored_bundle.h"
#include "base/saturating_add.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/sqlite/deck_rows.h"

namespace feruna {
namespace {

constexpr std::string_view kAccountsQuery =
    "SELECT COUNT(*) FROM (SELECT owner_identity FROM decks "
    "UNION SELECT owner_identity FROM auth_sessions "
    "UNION SELECT owner_identity FROM account_privacy_acceptances "
    "UNION SELECT owner_identity FROM deck_identity_owners WHERE owner_identity IS NOT NULL)";

struct Counts {
  int64_t schema_version = 0;
  int64_t accounts = 0;
  int64_t decks = 0;
  int64_t sessions = 0;
  std::vector<DeckRecord> rows;
};

Result<Counts, std::string> read_counts(SqliteConnection& db) {
  Counts counts;
  const std::pair<std::string_view, int64_t*> queries[] = {
      {"SELECT MAX(version) FROM sync_schema_version", &counts.schema_version},
      {kAccountsQuery, &counts.accounts},
      {"SELECT COUNT(*) FROM decks", &counts.decks},
      {"SELECT COUNT(*) FROM auth_sessions", &counts.sessions},
  };
  for (const auto& [sql, target] : queries) {
    auto value = query_integer(db, sql);
    if (!value) return make_err(std::move(value).error());
    *target = value.value();
  }
  auto rows = query_decks(db, "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!rows) return make_err(rows.error().message());
  counts.rows = std::move(rows).value();
  return counts;
}

}  // namespace

Result<StorageStatus, std::string> read_storage_status(const std::filesystem::path& root) {
  auto db = open_existing_database(root);
  if (!db) return make_err(std::move(db).error());
  // One snapshot, so that the figures agree with each other.
  if (auto begun = db->exec("BEGIN"); !begun) return make_err(begun.error().message());
  auto counts = read_counts(db.value());
  db->rollback_if_open();
  if (!counts) return make_err(std::move(counts).error());

  StorageStatus status{counts->schema_version, counts->accounts, counts->decks, counts->sessions};
  const BundleStore bundles(root);
  for (const DeckRecord& deck : counts->rows) {
    const auto path = root / stored_bundle(deck).relative_path;
    struct stat info {};
    // A file a later upload replaced meanwhile is not counted; `check` reports real gaps.
    if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
      status.bundle_bytes =
          saturating_add(status.bundle_bytes, static_cast<uint64_t>(info.st_size));
    }
  }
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
