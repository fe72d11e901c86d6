#include "sync/sqlite/sqlite_sync_store.h"

#include <iostream>

#include "base/result.h"
#include "sync/bundle/served_download_bundle.h"
#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/deck_rules.h"
#include "sync/sqlite/content_hash_rederivation.h"
#include "sync/sqlite/deck_leftovers.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/kept_counts.h"
#include "sync/sqlite/open_store.h"
#include "sync/sqlite/sqlite_simple_statements.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/storage_quotas.h"
#include "sync/sqlite/stored_bytes.h"
#include "sync/sqlite/sync_schema.h"
#include "sync/stored_deck_row.h"

namespace feruna {

SqliteSyncStore::SqliteSyncStore(std::filesystem::path root, DatabaseOptions options,
                                 UnixClock clock)
    : bundles_(std::move(root), clock),
      options_(options),
      clock_(std::move(clock)),
      pool_([this] { return open_connection(); }) {}

SqliteSyncStore::~SqliteSyncStore() = default;

Result<Unit, SyncStoreError> SqliteSyncStore::open() {
  if (opened_.load(std::memory_order_acquire)) return Unit{};
  const std::lock_guard lock(open_mutex_);
  if (opened_.load(std::memory_order_relaxed)) return Unit{};
  FERUNA_TRY(auto db, feruna::open_store(bundles_, options_));
  FERUNA_RETURN_IF_ERROR(rebuild_stored_bytes(db, bundles_));
  FERUNA_RETURN_IF_ERROR(reset_kept_row_counts(db));
  // Readers then neither wait for the writer nor make it wait.
  FERUNA_RETURN_IF_ERROR(db.exec("PRAGMA journal_mode = WAL"));
  pool_.give_back(std::move(db));
  opened_.store(true, std::memory_order_release);
  return Unit{};
}

Result<RederivationCounts, SyncStoreError> SqliteSyncStore::rederive_content_hashes() {
  FERUNA_TRY(auto db, connection());
  return feruna::rederive_content_hashes(db, bundles_);
}

Result<SqliteConnection, SyncStoreError> SqliteSyncStore::open_connection() const {
  // The start-up made the file and its layout; a file that has gone since is an error,
  // not a new database.
  FERUNA_TRY(auto db,
             SqliteConnection::open_existing((bundles_.root() / kDatabaseFileName).string()));
  FERUNA_RETURN_IF_ERROR(db.exec(kConnectionBatch));
  if (options_.busy_timeout_ms) sqlite3_busy_timeout(db.handle(), *options_.busy_timeout_ms);
  return db;
}

Result<PooledConnection, SyncStoreError> SqliteSyncStore::connection() {
  FERUNA_RETURN_IF_ERROR(open());
  return pool_.acquire();
}

Result<Unit, SyncStoreError> SqliteSyncStore::settle_leftovers_of(const std::string& deck_uuid) {
  if (!leftovers_.has(deck_uuid)) return Unit{};
  FERUNA_TRY(auto db, connection());
  return in_transaction<Unit>(db, TransactionBegin::Immediate,
                              [&](SqliteConnection& tx) -> Result<Unit, SyncStoreError> {
                                FERUNA_TRY(auto key, stored_bundle_file_key(tx, deck_uuid));
                                return settle_deck_leftovers(bundles_, leftovers_, deck_uuid, key);
                              });
}

namespace {

void log_sweep_failure(const SyncStoreError& error) {
  std::cerr << "feruna-sync-server: sweep: " << error.message() << "\n";
}

}  // namespace

void SqliteSyncStore::sweep_leftovers() {
  for (const std::string& deck_uuid : leftovers_.decks()) {
    auto settled = settle_leftovers_of(deck_uuid);
    if (!settled) log_sweep_failure(settled.error());
  }
}

void SqliteSyncStore::sweep() {
  if (!opened_.load(std::memory_order_acquire)) return;
  sweep_leftovers();
  auto db = connection();
  auto repaired = db ? repair_bundle_tree(db.value(), bundles_)
                     : Result<Unit, SyncStoreError>(make_err(std::move(db).error()));
  if (!repaired) log_sweep_failure(repaired.error());
}

void SqliteSyncStore::start_sweeping(std::chrono::seconds interval) {
  sweeper_ = std::jthread([this, interval](const std::stop_token& stop) {
    while (true) {
      {
        std::unique_lock lock(sweep_mutex_);
        sweep_wake_.wait_for(lock, stop, interval, [] { return false; });
      }
      if (stop.stop_requested()) return;
      sweep();
    }
  });
}

Result<std::vector<DeckRecord>, SyncStoreError> SqliteSyncStore::list_owner_decks(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return query_decks(db, "FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid", owner_identity);
}

Result<std::vector<SizedDeck>, SyncStoreError> SqliteSyncStore::list_owner_sized_decks(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, connection());
  return in_transaction<std::vector<SizedDeck>>(
      db, TransactionBegin::Deferred,
      [&](SqliteConnection& tx) -> Result<std::vector<SizedDeck>, SyncStoreError> {
        FERUNA_TRY(auto decks,
                   query_decks(tx, "FROM decks WHERE owner_identity = ?1 ORDER BY deck_uuid",
                               owner_identity));
        FERUNA_TRY(auto sizes, owner_deck_stored_bytes(tx, owner_identity));
        return sized_decks(std::move(decks), sizes);
      });
}

Result<std::vector<DeckRecord>, SyncStoreError> SqliteSyncStore::list_public_decks() {
  FERUNA_TRY(auto db, connection());
  return query_decks(db, "FROM decks WHERE visibility = 'public' ORDER BY deck_uuid", std::nullopt);
}

Result<DeckRecord, SyncStoreError> SqliteSyncStore::get_public_deck(const std::string& deck_uuid) {
  FERUNA_TRY(auto db, connection());
  FERUNA_TRY(auto deck, lookup_deck(db, deck_uuid));
  FERUNA_TRY_MAP(auto details, public_deck_details(std::move(deck)),
                 SyncStoreError::download_refused);
  return details;
}

namespace {

struct StoredDeck {
  DeckRecord record;
  RowBundleFile stored;  // the file's bytes, checked against the row's hash
};

// Opens the file the row names and checks its hash, once, through a read-only map, so a
// large bundle is never copied into the process.
Result<StoredDeck, SyncStoreError> read_row_and_file(const DeckRecord& record,
                                                     const BundleBlobStore& bundles,
                                                     VerifiedBundleHashes& verified) {
  FERUNA_TRY(auto stored, read_row_bundle_file(bundles, record, &verified));
  return StoredDeck{record, std::move(stored)};
}

// The row as it reads now and its file; no row is NotFound.
Result<StoredDeck, SyncStoreError> read_current_deck(SqliteConnection& db,
                                                     const BundleBlobStore& bundles,
                                                     VerifiedBundleHashes& verified,
                                                     const std::string& deck_uuid) {
  FERUNA_TRY(auto deck, lookup_deck(db, deck_uuid));
  if (!deck) return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  return read_row_and_file(*deck, bundles, verified);
}

// How often the row may change under a download before it waits for the write lock.
constexpr int kUnlockedReads = 3;

// The deck's row and stored bundle. Files are named by the row's revision and incarnation,
// so a file that fails belongs to a row that a later upload or a deletion has replaced
// since, or is damaged. While the row keeps changing it is read anew; a row that stayed
// the same is read once more under the write lock, when no upload or deletion is half
// done (a deletion moves the directory aside before its row goes). A failure that remains
// is the deck's own (an edited or missing file).
Result<StoredDeck, SyncStoreError> read_stored_deck(SqliteConnection& db,
                                                    const BundleBlobStore& bundles,
                                                    VerifiedBundleHashes& verified,
                                                    const std::string& deck_uuid) {
  std::optional<DeckRecord> failed;
  for (int read = 0; read < kUnlockedReads; ++read) {
    FERUNA_TRY(auto deck, lookup_deck(db, deck_uuid));
    if (!deck) return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
    if (failed == deck) break;
    auto stored = read_row_and_file(*deck, bundles, verified);
    if (stored) return stored;
    failed = std::move(deck);
  }
  FERUNA_RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  const RollbackGuard read_only(db);
  return read_current_deck(db, bundles, verified, deck_uuid);
}

}  // namespace

Result<DownloadedBundle, SyncStoreError> SqliteSyncStore::download_deck(
    const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity) {
  // A deletion of this deck that failed may have left its directory aside.
  FERUNA_RETURN_IF_ERROR(settle_leftovers_of(deck_uuid));
  FERUNA_TRY(auto db, connection());
  // The file is read and checked before the scope, so a damaged deck fails for everybody.
  FERUNA_TRY(auto deck, read_stored_deck(db, bundles_, verified_hashes_, deck_uuid));
  const DeckRecord& record = deck.record;
  const bool study_history = record.study_history_bundle_hash.has_value();
  FERUNA_TRY_MAP(auto form, decide_download(deck_facts(record), scope, requester_identity),
                 SyncStoreError::download_refused);
  if (form == ServedForm::ContentOnly && study_history) {
    // The map stays with the body while it is derived and sent.
    FERUNA_RETURN_IF_ERROR(row_bundle_bytes(deck.stored));
    FERUNA_TRY(auto derived, streamed_content_only_bundle(std::move(*deck.stored.mapped),
                                                          recorded_content_digest(record)));
    return DownloadedBundle{std::move(derived), record.revision, record.visibility,
                            record.last_upload_device_name};
  }
  return DownloadedBundle{
      ServedBundle(std::move(deck.stored.file), std::move(deck.stored.hash), study_history),
      record.revision, record.visibility, record.last_upload_device_name};
}

namespace {

// Runs the deletion's write steps; on failure the caller restores the tombstone.
Result<Unit, SyncStoreError> delete_row_and_commit(SqliteConnection& db,
                                                   const std::string& deck_uuid) {
  FERUNA_TRY(auto statement, db.prepare_kept("DELETE FROM decks WHERE deck_uuid = ?1"));
  FERUNA_RETURN_IF_ERROR(statement.bind(1, std::string_view(deck_uuid)).run());
  FERUNA_RETURN_IF_ERROR(forget_stored_bytes(db, deck_uuid));
  return db.commit();
}

}  // namespace

Result<Unit, SyncStoreError> SqliteSyncStore::delete_deck(const std::string& deck_uuid,
                                                          const std::string& requester_identity) {
  FERUNA_TRY(auto db, connection());
  FERUNA_RETURN_IF_ERROR(db.begin(true));
  std::optional<RollbackGuard> guard(std::in_place, db);
  FERUNA_TRY(auto deck, lookup_deck(db, deck_uuid));
  FERUNA_RETURN_IF_ERROR(
      settle_deck_leftovers(bundles_, leftovers_, deck_uuid,
                            deck ? std::optional(row_bundle_file_key(*deck)) : std::nullopt));
  FERUNA_RETURN_IF_ERROR_MAP(decide_delete(deck_facts(deck), requester_identity),
                             SyncStoreError::delete_refused);
  FERUNA_TRY(auto tombstone, bundles_.move_bundle_directory_aside(deck_uuid));
  auto committed = delete_row_and_commit(db, deck_uuid);
  if (!committed) {
    guard.reset();  // rolled back before the directory comes back
    auto restored = bundles_.restore_bundle_directory(deck_uuid, tombstone);
    if (!restored) {
      leftovers_.add(deck_uuid, {Leftover::Kind::Tombstone, tombstone->string()});
      return restored;
    }
    return committed;
  }
  // Committed: the deck is gone whatever happens to its files now. A tombstone that cannot
  // be removed is left to the next operation on the deck or the sweep.
  if (!bundles_.remove_delete_tombstone(tombstone)) {
    leftovers_.add(deck_uuid, {Leftover::Kind::Tombstone, tombstone->string()});
  }
  return Unit{};
}

Result<uint64_t, SyncStoreError> owner_deck_count(SqliteConnection& db,
                                                  const std::string& owner_identity) {
  FERUNA_TRY(auto statement,
             db.prepare_kept("SELECT COUNT(*) FROM decks WHERE owner_identity = ?1"));
  FERUNA_TRY(auto row, statement.bind(1, std::string_view(owner_identity)).step());
  const int64_t count = row ? statement.integer(0) : 0;
  if (count < 0)
    return make_err(SyncStoreError::invalid_metadata("owner deck count is out of range"));
  return static_cast<uint64_t>(count);
}

Result<QuotaStatus, SyncStoreError> SqliteSyncStore::quota_status(
    const std::optional<std::string>& owner_identity, const SyncLimits& limits) {
  FERUNA_TRY(auto db, connection());
  FERUNA_RETURN_IF_ERROR(db.begin(false));
  const RollbackGuard read_only(db);
  QuotaStatus status{limits.max_decks_per_owner, limits.max_storage_bytes_per_owner,
                     limits.max_storage_bytes_total, std::nullopt, std::nullopt};
  if (owner_identity) {
    FERUNA_TRY(auto count, owner_deck_count(db, *owner_identity));
    FERUNA_TRY(auto bytes, owner_stored_bytes(db, *owner_identity));
    status.owner_deck_count = count;
    status.owner_storage_bytes = bytes;
  }
  return status;
}

Result<Unit, SyncStoreError> SqliteSyncStore::check_declared_upload(
    const std::string& owner_identity, uint64_t kept_bytes, const SyncLimits& limits) {
  if (!limits.max_storage_bytes_per_owner && !limits.max_storage_bytes_total) return Unit{};
  FERUNA_TRY(auto db, connection());
  FERUNA_RETURN_IF_ERROR(db.begin(false));
  const RollbackGuard read_only(db);
  SqliteStoredUsage usage(db, bundles_, owner_identity);
  return decide_storage_quotas(kept_bytes, usage, limits);
}

Result<StoreCounts, SyncStoreError> SqliteSyncStore::count_records() {
  // Counting never repairs: before the start-up has succeeded it opens the database alone.
  if (opened_.load(std::memory_order_acquire)) {
    FERUNA_TRY(auto db, pool_.acquire());
    return read_kept_counts(db);
  }
  FERUNA_TRY(auto db, feruna::open_database(bundles_.root(), options_));
  return read_kept_counts(db);
}

}  // namespace feruna
