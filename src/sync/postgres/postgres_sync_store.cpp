// The deck operations of the PostgreSQL store other than the upload.

#include "sync/postgres/postgres_sync_store.h"

#include <memory>
#include <variant>

#include "base/mapped_file.h"
#include "base/result.h"
#include "sync/bundle/served_download_bundle.h"
#include "sync/deck_rules.h"
#include "sync/model/auth_token.h"
#include "sync/postgres/pg_content_hash_rederivation.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_kept_counts.h"
#include "sync/postgres/pg_schema.h"
#include "sync/postgres/pg_session_decks.h"
#include "sync/postgres/pg_session_use.h"
#include "sync/postgres/pg_stored_deck.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/stored_deck_row.h"

namespace feruna {
namespace {

// REPEATABLE READ makes every statement in the transaction see one snapshot, and READ ONLY refuses
// writes. It is used where counts and usage must agree with each other.
constexpr std::string_view kSnapshot = "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY";

// A stored bundle checked against its row's hash: in memory, or the file a large one was
// copied to.
using CheckedBundle = std::variant<SyncBundle, PgSpooledBundle>;

Result<CheckedBundle, SyncStoreError> checked_bundle(
    const DeckRecord& record, std::variant<std::string, PgSpooledBundle> stored) {
  // Bytes held in memory are checked, and turned into a bundle, by stored_deck_bundle.
  if (auto* bytes = std::get_if<std::string>(&stored)) {
    FERUNA_TRY(auto bundle, stored_deck_bundle(record, std::move(*bytes)));
    return CheckedBundle(std::move(bundle));
  }
  PgSpooledBundle& spooled = std::get<PgSpooledBundle>(stored);
  const std::string& recorded = record.kept_bundle_hash();
  // A spooled file's hash is checked against the record's kept bundle hash using the file length.
  // The checked hash replaces spooled.hash, and a mismatch becomes an input error.
  FERUNA_TRY_MAP(spooled.hash,
                 checked_declared_hash(spooled.file.length, std::move(spooled.hash), recorded),
                 SyncStoreError::input);
  return CheckedBundle(std::move(spooled));
}

// The copied file itself, or for a content-only download of a study-history bundle its
// derivation, made while it is sent from a map of the file that the body keeps.
Result<ServedBundle, SyncStoreError> served_file(PgSpooledBundle spooled, const DeckRecord& record,
                                                 bool content_only) {
  const bool study_history = record.study_history_bundle_hash.has_value();
  // The file is mapped only when both hold: a content-only download was chosen and the record has
  // a study-history hash. In every other case the file goes out whole with its hash.
  if (!content_only || !study_history) {
    return ServedBundle(std::move(spooled.file), std::move(spooled.hash), study_history);
  }
  auto mapped = MappedFile::map(spooled.file.fd.get(), static_cast<size_t>(spooled.file.length));
  // A failed map reports the temporary file's path and the errno from the map attempt.
  if (!mapped) {
    return make_err(SyncStoreError::io_errno("could not read sync server temporary bundle file",
                                             spooled.file.path, mapped.error().number));
  }
  return streamed_content_only_bundle(std::move(mapped).value(), recorded_content_digest(record));
}

Result<ServedBundle, SyncStoreError> served_bundle(CheckedBundle checked, const DeckRecord& record,
                                                   bool content_only) {
  // An in-memory bundle goes to served_download_bundle, which receives the content-only choice and
  // the recorded content digest. A spooled one goes to served_file.
  if (auto* bundle = std::get_if<SyncBundle>(&checked)) {
    return served_download_bundle(std::move(*bundle), content_only,
                                  recorded_content_digest(record));
  }
  return served_file(std::move(std::get<PgSpooledBundle>(checked)), record, content_only);
}

// The bundle is checked before the scope, so a damaged deck fails for everybody.
Result<DownloadedBundle, SyncStoreError> served_download(
    PgStoredDeck found, DownloadScope scope, const std::optional<std::string>& requester_identity) {
  const DeckRecord& record = found.record;
  FERUNA_TRY(auto bundle, checked_bundle(record, std::move(found.bundle)));
  // decide_download picks the served form from the record's facts, the scope and the requester,
  // and any refusal becomes download_refused.
  FERUNA_TRY_MAP(auto form, decide_download(deck_facts(record), scope, requester_identity),
                 SyncStoreError::download_refused);
  const bool content_only = form == ServedForm::ContentOnly;
  FERUNA_TRY(auto served, served_bundle(std::move(bundle), record, content_only));
  // Revision, visibility and device name come from the same record the bundle was checked against.
  return DownloadedBundle{std::move(served), record.revision, record.visibility,
                          record.last_upload_device_name};
}

}  // namespace

Result<std::unique_ptr<PostgresSyncStore>, SyncStoreError> PostgresSyncStore::open(
    const std::string& url, size_t pool_size, UnixClock clock, PgTimeouts timeouts) {
  std::unique_ptr<PostgresSyncStore> store(
      new PostgresSyncStore(url, pool_size, std::move(clock), timeouts));
  // Order: lease a connection, migrate, re-derive, then describe. Any failure returns early and
  // the unique_ptr frees the store.
  FERUNA_TRY(auto db, store->pool_.acquire());
  FERUNA_RETURN_IF_ERROR(migrate_postgres_schema(*db));
  FERUNA_RETURN_IF_ERROR(rederive_pg_content_hashes(*db));
  store->description_ = db->describe();
  // The health check's connection is taken now, before requests may fill a connection limit.
  (void)store->health_.check();
  return store;
}

Result<std::unique_ptr<PostgresSyncStore>, SyncStoreError> PostgresSyncStore::open_existing(
    const std::string& url, size_t pool_size, PgTimeouts timeouts) {
  // The clock is fixed to unix_seconds_now, and no health connection is taken here.
  std::unique_ptr<PostgresSyncStore> store(
      new PostgresSyncStore(url, pool_size, unix_seconds_now, timeouts));
  FERUNA_TRY(auto db, store->pool_.acquire());
  FERUNA_RETURN_IF_ERROR(require_current_postgres_schema(*db));
  store->description_ = db->describe();
  return store;
}

Result<Unit, SyncStoreError> PostgresSyncStore::check_health() { return health_.check(); }

Result<std::vector<DeckRecord>, SyncStoreError> PostgresSyncStore::list_owner_decks(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  return query_pg_decks(*db, "FROM decks WHERE owner_identity = $1 ORDER BY deck_uuid",
                        owner_identity);
}

Result<std::vector<SizedDeck>, SyncStoreError> PostgresSyncStore::list_owner_sized_decks(
    const std::string& owner_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  return pg_transaction<std::vector<SizedDeck>>(
      *db, "BEGIN ISOLATION LEVEL REPEATABLE READ, READ ONLY",
      [&](PgConnection& tx) -> Result<std::vector<SizedDeck>, SyncStoreError> {
        FERUNA_TRY(auto decks,
                   query_pg_decks(tx, "FROM decks WHERE owner_identity = $1 ORDER BY deck_uuid",
                                  owner_identity));
        // Both queries run in one snapshot, so the sizes belong to exactly the decks listed. A
        // deck with no bundle row gets no entry in `bytes`.
        FERUNA_TRY(auto sizes, tx.exec("SELECT b.deck_uuid, b.byte_count FROM deck_bundles b "
                                       "JOIN decks d ON d.deck_uuid = b.deck_uuid "
                                       "WHERE d.owner_identity = $1",
                                       {owner_identity}));
        std::map<std::string, uint64_t> bytes;
        for (int row = 0; row < sizes.rows(); ++row) {
          const int64_t count = sizes.integer(row, 1);
          // Negative byte counts are clamped to 0, and emplace keeps the first value if a UUID
          // appears twice.
          bytes.emplace(sizes.text(row, 0), static_cast<uint64_t>(count > 0 ? count : 0));
        }
        return sized_decks(std::move(decks), bytes);
      });
}

Result<std::vector<DeckRecord>, SyncStoreError> PostgresSyncStore::list_public_decks() {
  FERUNA_TRY(auto db, pool_.acquire());
  return query_pg_decks(*db, "FROM decks WHERE visibility = 'public' ORDER BY deck_uuid",
                        std::nullopt);
}

Result<DeckRecord, SyncStoreError> PostgresSyncStore::get_public_deck(
    const std::string& deck_uuid) {
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto deck, lookup_pg_deck(*db, deck_uuid));
  // Any refusal from public_deck_details becomes a download refusal.
  FERUNA_TRY_MAP(auto details, public_deck_details(std::move(deck)),
                 SyncStoreError::download_refused);
  return details;
}

Result<DownloadedBundle, SyncStoreError> PostgresSyncStore::download_deck(
    const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto found, read_pg_stored_deck(*db, deck_uuid));
  // A missing row is reported as a NotFound refusal, not as an empty result.
  if (!found) return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  return served_download(std::move(*found), scope, requester_identity);
}

std::optional<DownloadedBundle> PostgresSyncStore::download_own_deck_at_once(
    const std::string& bearer_token, const std::string& deck_uuid) {
  // Every failure in this method becomes std::nullopt instead of an error.
  auto db = pool_.acquire();
  if (!db) return std::nullopt;
  const std::string digest = token_digest(bearer_token);
  auto found = read_pg_session_deck(**db, digest, deck_uuid);
  // Covers both a read error and an empty result, which includes a bundle too large for one
  // statement.
  if (!found || !*found) return std::nullopt;
  PgSessionDeck& read = **found;
  // The use is recorded before the bundle is checked, so a download that then fails still counts
  // as a use. Its outcome does not change the answer.
  record_pg_session_use(**db, digest, read.last_used_at_unix_seconds, clock_());
  auto served = served_download(std::move(read.deck), DownloadScope::Owner, read.owner_identity);
  if (!served) return std::nullopt;
  return std::move(served).value();
}

std::optional<std::vector<DeckRecord>> PostgresSyncStore::list_own_decks_at_once(
    const std::string& bearer_token) {
  auto db = pool_.acquire();
  if (!db) return std::nullopt;
  const std::string digest = token_digest(bearer_token);
  auto found = read_pg_session_decks(**db, digest);
  if (!found || !*found) return std::nullopt;
  // The use is recorded with the session's previous last-used time and the current clock.
  record_pg_session_use(**db, digest, (*found)->last_used_at_unix_seconds, clock_());
  return std::move((*found)->decks);
}

Result<Unit, SyncStoreError> PostgresSyncStore::delete_deck(const std::string& deck_uuid,
                                                            const std::string& requester_identity) {
  FERUNA_TRY(auto db, pool_.acquire());
  return pg_transaction<Unit>(*db, "BEGIN", [&](PgConnection& tx) -> Result<Unit, SyncStoreError> {
    // Owner before deck follows the store's lock order, so two deleters and an uploader cannot
    // each hold one lock while waiting for the other. decide_delete runs after both locks, so the
    // row cannot change between the check and the delete.
    FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Owner, requester_identity));
    FERUNA_RETURN_IF_ERROR(lock_for_transaction(tx, PgLockSpace::Deck, deck_uuid));
    FERUNA_TRY(auto deck, lookup_pg_deck(tx, deck_uuid));
    FERUNA_RETURN_IF_ERROR_MAP(decide_delete(deck_facts(deck), requester_identity),
                               SyncStoreError::delete_refused);
    // The bundle's rows go with the deck row (ON DELETE CASCADE).
    FERUNA_RETURN_IF_ERROR(tx.exec("DELETE FROM decks WHERE deck_uuid = $1", {deck_uuid}));
    return Unit{};
  });
}

Result<QuotaStatus, SyncStoreError> PostgresSyncStore::quota_status(
    const std::optional<std::string>& owner_identity, const SyncLimits& limits) {
  // The limits always fill the status; the usage fields stay empty when there is no owner.
  QuotaStatus status{limits.max_decks_per_owner, limits.max_storage_bytes_per_owner,
                     limits.max_storage_bytes_total, std::nullopt, std::nullopt};
  // The connection is leased before the owner check, so an exhausted pool fails even an anonymous
  // request.
  FERUNA_TRY(auto db, pool_.acquire());
  if (!owner_identity) return status;
  return pg_transaction<QuotaStatus>(
      *db, kSnapshot, [&](PgConnection& tx) -> Result<QuotaStatus, SyncStoreError> {
        // The count and the byte total come from one snapshot, so they describe the same moment.
        FERUNA_TRY(auto count, pg_owner_deck_count(tx, *owner_identity));
        FERUNA_TRY(auto bytes, pg_owner_stored_bytes(tx, *owner_identity));
        status.owner_deck_count = count;
        status.owner_storage_bytes = bytes;
        return status;
      });
}

Result<Unit, SyncStoreError> PostgresSyncStore::check_declared_upload(
    const std::string& owner_identity, uint64_t kept_bytes, const SyncLimits& limits) {
  // With neither byte limit set, the upload passes without leasing a connection.
  if (!limits.max_storage_bytes_per_owner && !limits.max_storage_bytes_total) return Unit{};
  FERUNA_TRY(auto db, pool_.acquire());
  return pg_transaction<Unit>(*db, kSnapshot, [&](PgConnection& tx) {
    // The usage reads through `tx`, so every figure decide_storage_quotas consults comes from the
    // same snapshot.
    PgStoredUsage usage(tx, owner_identity);
    return decide_storage_quotas(kept_bytes, usage, limits);
  });
}

Result<StoreCounts, SyncStoreError> PostgresSyncStore::count_records() {
  FERUNA_TRY(auto db, pool_.acquire());
  return read_pg_kept_counts(*db);
}

}  // namespace feruna
