// The upload commit of the PostgreSQL store: validation before the transaction, every rule,
// the row and the bundle inside it.

#include <limits>

#include "base/result.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_deck_rows.h"
#include "sync/postgres/pg_transaction.h"
#include "sync/postgres/pg_upload_rules.h"
#include "sync/postgres/postgres_sync_store.h"

namespace feruna {
namespace {

std::optional<int64_t> stored_count(std::optional<uint64_t> count) {
  if (!count) return std::nullopt;
  return static_cast<int64_t>(std::min<uint64_t>(*count, std::numeric_limits<int64_t>::max()));
}

std::string joined_audio_formats(const std::vector<std::string>& formats) {
  std::string joined;
  for (const std::string& format : formats) {
    if (!joined.empty()) joined += ',';
    joined += format;
  }
  return joined;
}

Result<Reservation, SyncStoreError> read_reservation(PgConnection& db,
                                                     const std::string& deck_uuid) {
  FERUNA_TRY(auto found, db.exec("SELECT owner_identity FROM deck_identity_owners "
                                 "WHERE deck_uuid = $1",
                                 {deck_uuid}));
  if (found.rows() == 0) return Reservation();
  return Reservation(found.optional_text(0, 0));
}

Result<UploadUsage, SyncStoreError> read_usage(PgConnection& db, const std::string& owner,
                                               const SyncLimits& limits) {
  UploadUsage usage;
  if (limits.max_decks_per_owner) {
    FERUNA_TRY(auto count, pg_owner_deck_count(db, owner));
    usage.owner_decks = count;
  }
  if (limits.max_storage_bytes_per_owner) {
    FERUNA_TRY(auto bytes, pg_owner_stored_bytes(db, owner));
    usage.owner_bytes = bytes;
  }
  if (limits.max_storage_bytes_total) {
    FERUNA_TRY(auto bytes, pg_total_stored_bytes(db));
    usage.server_bytes = bytes;
  }
  return usage;
}

Result<Unit, SyncStoreError> write_pg_deck_row(PgConnection& db, const UploadRequest& request,
                                               const PreparedPgUpload& upload, uint64_t revision) {
  const DeckMetadata& metadata = upload.metadata;
  FERUNA_RETURN_IF_ERROR(db.exec(
      "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, content_bundle_hash, "
      "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
      "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
      "deck_audio_formats) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13) "
      "ON CONFLICT (deck_uuid) DO UPDATE SET owner_identity = excluded.owner_identity, "
      "visibility = excluded.visibility, revision = excluded.revision, "
      "content_bundle_hash = excluded.content_bundle_hash, "
      "study_history_bundle_hash = excluded.study_history_bundle_hash, "
      "last_upload_device_name = excluded.last_upload_device_name, "
      "deck_title = excluded.deck_title, deck_name = excluded.deck_name, "
      "deck_card_count = excluded.deck_card_count, "
      "deck_audio_file_count = excluded.deck_audio_file_count, "
      "deck_managed_audio_file_count = excluded.deck_managed_audio_file_count, "
      "deck_audio_formats = excluded.deck_audio_formats",
      {request.deck_uuid, request.owner_identity, deck_visibility_text(request.visibility),
       static_cast<int64_t>(revision), upload.content_hash, upload.study_history_hash,
       request.last_upload_device_name, metadata.title(), metadata.deck_name(),
       stored_count(metadata.card_count()), stored_count(metadata.audio_file_count()),
       stored_count(metadata.managed_audio_file_count()),
       joined_audio_formats(metadata.audio_formats())}));
  return Unit{};
}

// Everything after validation, inside the transaction; returns the new revision.
Result<std::string, SyncStoreError> apply_pg_upload(PgConnection& db, const UploadRequest& request,
                                                    const PreparedPgUpload& upload,
                                                    const SyncLimits& limits) {
  if (limits.max_storage_bytes_total) {
    FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::ServerUsage, ""));
  }
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::Owner, request.owner_identity));
  FERUNA_RETURN_IF_ERROR(lock_for_transaction(db, PgLockSpace::Deck, request.deck_uuid));
  FERUNA_TRY(auto existing, lookup_pg_deck(db, request.deck_uuid));
  FERUNA_TRY(auto reservation, read_reservation(db, request.deck_uuid));
  FERUNA_RETURN_IF_ERROR(check_upload_ownership_and_revision(existing, reservation, request));
  FERUNA_TRY(auto usage, read_usage(db, request.owner_identity, limits));
  FERUNA_RETURN_IF_ERROR(
      check_upload_quotas(usage, existing.has_value(), upload.stored->bytes().size(), limits));
  const uint64_t revision = next_upload_revision(existing);
  if (!reservation) {
    FERUNA_RETURN_IF_ERROR(
        db.exec("INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES ($1, $2)",
                {request.deck_uuid, request.owner_identity}));
  }
  FERUNA_RETURN_IF_ERROR(write_pg_deck_row(db, request, upload, revision));
  FERUNA_RETURN_IF_ERROR(write_pg_bundle(db, request.deck_uuid, upload.stored->bytes()));
  return std::to_string(revision);
}

}  // namespace

Result<UploadOutcome, SyncStoreError> PostgresSyncStore::upload_deck(UploadRequest request,
                                                                     const SyncLimits& limits) {
  FERUNA_TRY(auto prepared, prepare_pg_upload(request, limits));
  FERUNA_TRY(auto db, pool_.acquire());
  FERUNA_TRY(auto revision, pg_transaction<std::string>(*db, "BEGIN", [&](PgConnection& tx) {
               return apply_pg_upload(tx, request, prepared, limits);
             }));
  return UploadOutcome{std::move(revision), prepared.stored->hash()};
}

}  // namespace feruna
