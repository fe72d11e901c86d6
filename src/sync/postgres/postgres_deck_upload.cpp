// The upload commit of the PostgreSQL store: validation before the transaction, every rule,
// the row and the bundle inside it.

#include "base/result.h"
#include "sync/bundle/checked_upload_bundle.h"
#include "sync/bundle/derivation_version.h"
#include "sync/deck_rules.h"
#include "sync/kept_upload.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/postgres/postgres_sync_store.h"
#include "sync/stored_deck_row.h"
#include "sync/upload_quotas.h"

namespace feruna {
namespace {

// What an upload stores, decided before a connection is taken.
// A spooled bundle is read from its file through a trimmed mapping, here and when its rows
// are written, each reading reporting its progress.
struct PreparedPgUpload {
  KeptUpload stored;  // the study-history bundle if present, else the content bundle
  // Holds the metadata, content hash and content length that the deck row is written from.
  CheckedUploadBundle checked;
};

Result<PreparedPgUpload, SyncStoreError> prepare_pg_upload(const UploadRequest& request,
                                                           const SyncLimits& limits) {
  // Opening the kept upload and checking its bundle both happen before the caller takes a pooled
  // connection; a failed bundle check becomes UploadRejected.
  FERUNA_TRY(KeptUpload stored, KeptUpload::open(request));
  FERUNA_TRY_MAP(auto checked,
                 check_upload_bundle(stored.bytes(), stored.hash(), stored.study_history(), limits,
                                     stored.progress()),
                 SyncStoreError::upload_rejected);
  return PreparedPgUpload{std::move(stored), std::move(checked)};
}

// Maps the reservation row to three states: no row gives the default reservation, a NULL owner
// means Retired, and any other owner means Held.
Result<UuidReservation, SyncStoreError> read_pg_reservation(PgConnection& db,
                                                            const std::string& deck_uuid) {
  FERUNA_TRY(auto found, db.exec("SELECT owner_identity FROM deck_identity_owners "
                                 "WHERE deck_uuid = $1",
                                 {deck_uuid}));
  if (found.rows() == 0) return UuidReservation{};
  std::optional<std::string> owner = found.optional_text(0, 0);
  if (!owner) return UuidReservation{UuidReservation::State::Retired, {}};
  return UuidReservation{UuidReservation::State::Held, std::move(*owner)};
}

Result<Unit, SyncStoreError> write_pg_deck_row(PgConnection& db, const UploadRequest& request,
                                               const PreparedPgUpload& upload, uint64_t revision) {
  const DeckMetadata& metadata = upload.checked.metadata;
  const std::optional<std::string> study_hash = study_history_hash(request);
  // The parameters must follow the placeholder order of deck_row_upsert; counts go through
  // stored_deck_count, and the revision is cast to a signed 64-bit value for PostgreSQL.
  FERUNA_RETURN_IF_ERROR(db.exec(
      deck_row_upsert('$'),
      {request.deck_uuid, request.owner_identity, deck_visibility_text(request.visibility),
       static_cast<int64_t>(revision), upload.checked.content_hash, study_hash,
       request.last_upload_device_name, metadata.title(), metadata.deck_name(),
       stored_deck_count(metadata.card_count()), stored_deck_count(metadata.audio_file_count()),
       stored_deck_count(metadata.managed_audio_file_count()),
       stored_audio_formats(metadata.audio_formats()),
       stored_deck_count(upload.checked.content_length), kDerivationVersion}));
  return Unit{};
}

// Everything after validation, inside the transaction; returns the new revision.
Result<std::string, SyncStoreError> apply_pg_upload(PgConnection& db, const UploadRequest& request,
                                                    const PreparedPgUpload& upload,
                                                    const SyncLimits& limits) {
  // The server-wide lock is taken only when a server total limit exists, so without one, uploads
  // of different owners do not wait on each other.
  if (limits.max_storage_bytes_total) {
    FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::ServerUsage, ""));
  }
  // Uploads here take their locks in one order, server, then owner, then deck, so two uploads
  // cannot each hold a lock the other waits for. The reads below come after the locks, so the row
  // and reservation stay as read until commit for writers that take these locks.
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::Owner, request.owner_identity));
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::Deck, request.deck_uuid));
  FERUNA_TRY(auto existing, lookup_pg_deck(db, request.deck_uuid));
  FERUNA_TRY(auto reservation, read_pg_reservation(db, request.deck_uuid));
  // Ownership, reservation and revision are decided before any usage is counted, so a refused
  // upload reports that reason rather than a quota.
  FERUNA_TRY_MAP(auto decision, decide_upload(deck_facts(existing), reservation, request),
                 SyncStoreError::upload_rejected);
  // The quotas count stored bundle bytes, the deck's current bundle included.
  PgStoredUsage usage(db, request.owner_identity);
  FERUNA_RETURN_IF_ERROR(
      decide_quotas({existing.has_value(), upload.stored.bytes().size()}, usage, limits));
  const uint64_t revision = next_deck_revision(
      existing ? std::optional<std::string_view>(existing->revision) : std::nullopt);
  // The reservation is written before the deck row and in the same transaction, so both land or
  // neither does.
  if (decision.reserve_uuid) {
    FERUNA_RETURN_IF_ERROR(
        db.exec("INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES ($1, $2)",
                {request.deck_uuid, request.owner_identity}));
  }
  FERUNA_RETURN_IF_ERROR(write_pg_deck_row(db, request, upload, revision));
  // The bundle is written last; a failure in any slice rolls the row and the reservation back with
  // it.
  FERUNA_RETURN_IF_ERROR(
      write_pg_bundle(db, request.deck_uuid, upload.stored.bytes(), upload.stored.progress()));
  return std::to_string(revision);
}

}  // namespace

Result<UploadOutcome, SyncStoreError> PostgresSyncStore::upload_deck(UploadRequest request,
                                                                     const SyncLimits& limits) {
  // Validation runs before pool_.acquire, so a slow check of a large bundle holds no database
  // connection.
  FERUNA_TRY(auto prepared, prepare_pg_upload(request, limits));
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto revision, pg_transaction<std::string>(*db, "BEGIN", [&](PgConnection& tx) {
               return apply_pg_upload(tx, request, prepared, limits);
             }));
  // The reported hash is that of the stored bundle, which is the study-history one when it was
  // sent.
  return UploadOutcome{std::move(revision), prepared.stored.hash()};
}

}  // namespace feruna
