// The upload commit of the persistent store: validation and the temporary file before
// the transaction, every rule and the install inside it, verification after it.

#include "base/result.h"
#include "base/work_beside.h"
#include "sync/bundle/checked_upload_bundle.h"
#include "sync/bundle/derivation_version.h"
#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/deck_rules.h"
#include "sync/kept_upload.h"
#include "sync/model/deck_uuid.h"
#include "sync/sqlite/deck_leftovers.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sqlite/sqlite_transaction.h"
#include "sync/sqlite/storage_quotas.h"
#include "sync/sqlite/stored_bytes.h"

namespace feruna {
namespace {

SyncStoreError rejected(UploadRejection rejection) {
  return SyncStoreError::upload_rejected(std::move(rejection));
}

// The kind of bundle the upload keeps.
std::string_view upload_kind(const UploadRequest& request) {
  return keeps_study_history(request) ? kStudyHistoryBundleKind : kContentBundleKind;
}

// What the upload stores, decided before the transaction.
struct PreparedUpload {
  KeptUpload stored;  // the study-history bundle if present, else the content bundle
  std::string kind;
  std::string content_hash;
  uint64_t content_length = 0;
  DeckMetadata metadata;
};

Result<PreparedUpload, SyncStoreError> prepare_upload(const UploadRequest& request,
                                                      KeptUpload stored, const SyncLimits& limits) {
  FERUNA_TRY_MAP(auto checked,
                 check_upload_bundle(stored.bytes(), stored.hash(), stored.study_history(), limits,
                                     stored.progress()),
                 rejected);
  return PreparedUpload{std::move(stored), std::string(upload_kind(request)),
                        std::move(checked.content_hash), checked.content_length,
                        std::move(checked.metadata)};
}

// The checked upload and the name of its temporary file.
struct WrittenUpload {
  PreparedUpload upload;
  std::string temporary;
};

// A spooled body is already in its temporary file, which is flushed on a second thread while
// this one checks the bundle. The check's refusal comes first; a refused bundle's file goes
// with the request's spool.
Result<WrittenUpload, SyncStoreError> prepare_spooled(const UploadRequest& request,
                                                      const SyncLimits& limits) {
  const UploadSpool& spool = request.spooled->file;
  FERUNA_TRY(KeptUpload stored, KeptUpload::open(request));
  auto [flushed, prepared] =
      work_beside([&spool] { return spool.flush(); },
                  [&] { return prepare_upload(request, std::move(stored), limits); });
  if (!prepared) return make_err(std::move(prepared).error());
  if (!flushed) return make_err(std::move(flushed).error());
  return WrittenUpload{std::move(prepared).value(), spool.name()};
}

// A body in memory: writes the temporary file on a second thread while this one checks the
// bundle: both only read it, and the write (mostly the kernel's page-cache work, then the
// fsync) no longer waits for the check. The check's refusal comes first; a refused bundle's
// file goes again.
Result<WrittenUpload, SyncStoreError> prepare_and_write(const BundleStore& bundles,
                                                        LeftoverRegistry& leftovers,
                                                        const UploadRequest& request,
                                                        const SyncLimits& limits) {
  if (request.spooled) return prepare_spooled(request, limits);
  FERUNA_TRY(KeptUpload stored, KeptUpload::open(request));
  auto [written, prepared] = work_beside(
      [&bundles, &request, bytes = stored.bytes()] {
        return bundles.write_temporary_bundle_file(request.deck_uuid, upload_kind(request), bytes);
      },
      [&] { return prepare_upload(request, std::move(stored), limits); });
  if (!prepared) {
    if (written && !bundles.remove_temporary_bundle_file(request.deck_uuid, *written)) {
      leftovers.add(request.deck_uuid, {Leftover::Kind::Temporary, *written});
    }
    bundles.remove_deck_directory_if_empty(request.deck_uuid);
    return make_err(std::move(prepared).error());
  }
  if (!written) return make_err(std::move(written).error());
  return WrittenUpload{std::move(prepared).value(), std::move(written).value()};
}

// Step 7: the reservation row of the UUID.
Result<UuidReservation, SyncStoreError> read_reservation(SqliteConnection& db,
                                                         const std::string& deck_uuid) {
  FERUNA_TRY(
      auto statement,
      db.prepare_kept("SELECT owner_identity FROM deck_identity_owners WHERE deck_uuid = ?1"));
  FERUNA_TRY(auto row, statement.bind(1, std::string_view(deck_uuid)).step());
  if (!row) return UuidReservation{};
  std::optional<std::string> owner = statement.optional_text(0);
  if (!owner) return UuidReservation{UuidReservation::State::Retired, {}};
  return UuidReservation{UuidReservation::State::Held, std::move(*owner)};
}

// What an upload committed: the row's revision and incarnation, which name its file.
struct CommittedUpload {
  uint64_t revision = 0;
  std::string incarnation;

  std::string revision_text() const { return std::to_string(revision); }
  std::string key() const { return bundle_file_key(revision_text(), incarnation); }
};

// A fresh incarnation for a new row of a deck: the hexadecimal digits of a random UUID.
Result<std::string, SyncStoreError> new_bundle_incarnation() {
  auto uuid = generate_uuid();
  if (!uuid) return make_err(SyncStoreError::invalid_metadata(uuid.error().message()));
  std::string digits = std::move(uuid).value();
  std::erase(digits, '-');
  return digits;
}

// The row's values but its incarnation (record_incarnation).
Result<Unit, SyncStoreError> write_deck_row(SqliteConnection& db, const UploadRequest& request,
                                            const PreparedUpload& upload,
                                            const CommittedUpload& row) {
  FERUNA_TRY(auto statement, db.prepare_kept(deck_row_upsert('?')));
  const DeckMetadata& metadata = upload.metadata;
  const std::optional<std::string> study_hash = study_history_hash(request);
  return statement.bind(1, std::string_view(request.deck_uuid))
      .bind(2, std::string_view(request.owner_identity))
      .bind(3, deck_visibility_text(request.visibility))
      .bind(4, static_cast<int64_t>(row.revision))
      .bind(5, std::string_view(upload.content_hash))
      .bind(6, study_hash)
      .bind(7, request.last_upload_device_name)
      .bind(8, metadata.title())
      .bind(9, metadata.deck_name())
      .bind(10, stored_deck_count(metadata.card_count()))
      .bind(11, stored_deck_count(metadata.audio_file_count()))
      .bind(12, stored_deck_count(metadata.managed_audio_file_count()))
      .bind(13, std::string_view(stored_audio_formats(metadata.audio_formats())))
      .bind(14, stored_deck_count(upload.content_length))
      .bind(15, kDerivationVersion)
      .run();
}

Result<Unit, SyncStoreError> record_incarnation(SqliteConnection& db, const std::string& deck_uuid,
                                                const std::string& incarnation) {
  FERUNA_TRY(auto statement,
             db.prepare_kept("UPDATE decks SET bundle_incarnation = ?2 WHERE deck_uuid = ?1"));
  return statement.bind(1, std::string_view(deck_uuid))
      .bind(2, std::string_view(incarnation))
      .run();
}

SyncStoreError committed_mismatch(const UploadRequest& request, const std::string& what) {
  return SyncStoreError::invalid_metadata("committed sync upload " + what + " for " +
                                          request.deck_uuid);
}

// The committed row checked against the upload; true when it matches and its file is
// there, or when a later operation has replaced the row since, false when the file is
// missing.
Result<bool, SyncStoreError> check_committed_upload(SqliteConnection& db,
                                                    const BundleBlobStore& bundles,
                                                    const UploadRequest& request,
                                                    const PreparedUpload& upload,
                                                    const CommittedUpload& committed) {
  FERUNA_TRY(auto deck, lookup_deck(db, request.deck_uuid));
  // A deletion or a later upload that committed since is no mismatch: this upload stays
  // committed, and the row now answers to the later operation. After a deletion the
  // revisions start again, so only the incarnation tells a new row from this one.
  if (!deck || deck->revision != committed.revision_text() ||
      deck->bundle_incarnation != committed.incarnation) {
    return true;
  }
  const DeckRecord& record = *deck;
  const std::optional<std::string> study_hash = study_history_hash(request);
  if (record.owner_identity != request.owner_identity) {
    return make_err(committed_mismatch(request, "owner mismatch"));
  }
  if (record.visibility != request.visibility) {
    return make_err(committed_mismatch(request, "visibility mismatch"));
  }
  if (record.content_bundle_hash != upload.content_hash) {
    return make_err(committed_mismatch(request, "content hash mismatch"));
  }
  if (record.study_history_bundle_hash != study_hash) {
    return make_err(committed_mismatch(request, "study-history hash mismatch"));
  }
  FERUNA_TRY(auto present,
             bundles.has_bundle_file(request.deck_uuid, row_bundle_file_name(record)));
  return present;
}

// Step 15: the committed row and file, read back through a fresh connection. A deletion
// in progress moves the deck directory aside before its row goes; a missing file is
// therefore checked again under the write lock, when no deletion is half done.
Result<Unit, SyncStoreError> verify_committed_upload(SqliteConnection& db,
                                                     const BundleBlobStore& bundles,
                                                     const UploadRequest& request,
                                                     const PreparedUpload& upload,
                                                     const CommittedUpload& committed) {
  FERUNA_TRY(auto unlocked, check_committed_upload(db, bundles, request, upload, committed));
  if (unlocked) return Unit{};
  FERUNA_RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  const RollbackGuard read_only(db);
  FERUNA_TRY(auto locked, check_committed_upload(db, bundles, request, upload, committed));
  if (locked) return Unit{};
  return make_err(committed_mismatch(
      request, "is missing bundle file " + bundle_file_name(upload.kind, committed.key())));
}

// The context of one upload's transaction. `temporary` is cleared once the file has been
// installed under its final name.
struct UploadStorage {
  const BundleStore& bundles;
  LeftoverRegistry& leftovers;
};

// Installs the file under the row's name, writes the row and commits; on failure the
// installed files go again, or are registered when they cannot.
Result<Unit, SyncStoreError> install_and_commit(SqliteConnection& db, UploadStorage storage,
                                                const UploadRequest& request,
                                                const PreparedUpload& upload, bool new_row,
                                                std::string& temporary,
                                                const CommittedUpload& row) {
  const std::string key = row.key();
  FERUNA_RETURN_IF_ERROR(storage.bundles.install_bundle_file(request.deck_uuid, temporary,
                                                             bundle_file_name(upload.kind, key)));
  temporary.clear();
  auto written = write_deck_row(db, request, upload, row);
  if (written && new_row && !row.incarnation.empty())
    written = record_incarnation(db, request.deck_uuid, row.incarnation);
  if (written) written = record_stored_bytes(db, request.deck_uuid, upload.stored.bytes().size());
  if (written) written = db.commit();
  if (!written) {
    if (!storage.bundles.remove_uncommitted_bundle_files(request.deck_uuid, key)) {
      storage.leftovers.add(request.deck_uuid, {Leftover::Kind::UncommittedRevision, key});
    }
    return make_err(std::move(written).error());
  }
  return Unit{};
}

Result<Unit, SyncStoreError> reserve_uuid(SqliteConnection& db, const UploadRequest& request) {
  FERUNA_TRY(auto statement,
             db.prepare_kept(
                 "INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES (?1, ?2)"));
  return statement.bind(1, std::string_view(request.deck_uuid))
      .bind(2, std::string_view(request.owner_identity))
      .run();
}

// The row the upload writes: the next revision, and the existing row's incarnation. A new
// row of a UUID that was never used has none (its files keep the plain names), because the
// reservation made with it stays for good; a deck made again after a deletion gets a fresh
// one, so that its files never share a name with those of an earlier life.
Result<CommittedUpload, SyncStoreError> next_row(const std::optional<DeckRecord>& existing,
                                                 bool first_life) {
  const uint64_t revision = next_deck_revision(
      existing ? std::optional<std::string_view>(existing->revision) : std::nullopt);
  if (existing) return CommittedUpload{revision, existing->bundle_incarnation};
  if (first_life) return CommittedUpload{revision, {}};
  FERUNA_TRY(auto incarnation, new_bundle_incarnation());
  return CommittedUpload{revision, std::move(incarnation)};
}

// Steps 5 to 14, inside one "BEGIN IMMEDIATE" transaction, which it commits.
Result<CommittedUpload, SyncStoreError> apply_upload(SqliteConnection& db, UploadStorage storage,
                                                     const UploadRequest& request,
                                                     const PreparedUpload& upload,
                                                     std::string& temporary,
                                                     const SyncLimits& limits) {
  const BundleStore& bundles = storage.bundles;
  FERUNA_TRY(auto deck, lookup_deck(db, request.deck_uuid));
  const std::optional<DeckRecord>& existing = deck;
  const std::optional<std::string> existing_key =
      existing ? std::optional(row_bundle_file_key(*existing)) : std::nullopt;
  FERUNA_RETURN_IF_ERROR(
      settle_deck_leftovers(bundles, storage.leftovers, request.deck_uuid, existing_key));
  FERUNA_TRY(auto reservation, read_reservation(db, request.deck_uuid));
  FERUNA_TRY_MAP(auto decision, decide_upload(deck_facts(existing), reservation, request),
                 rejected);
  FERUNA_TRY(auto present, bundles.has_temporary_bundle_file(request.deck_uuid, temporary));
  if (!present) {
    // A deletion of the deck committed after the file was written and took it away with
    // the deck directory; with the write lock held now, no deletion can do so again.
    FERUNA_TRY(auto rewritten, bundles.write_temporary_bundle_file(request.deck_uuid, upload.kind,
                                                                   upload.stored.bytes()));
    temporary = std::move(rewritten);
  }
  // Best effort: leftovers of earlier uploads must not count against the quota.
  if (existing_key) (void)bundles.remove_superseded_bundle_files(request.deck_uuid, *existing_key);
  // Usage comes from the recorded stored bytes; the existing deck's own file still counts.
  SqliteStoredUsage usage(db, bundles, request.owner_identity);
  FERUNA_RETURN_IF_ERROR(
      decide_quotas({existing.has_value(), upload.stored.bytes().size()}, usage, limits));
  FERUNA_TRY(auto row, next_row(existing, decision.reserve_uuid));
  if (decision.reserve_uuid) {
    FERUNA_RETURN_IF_ERROR(reserve_uuid(db, request));
  }
  FERUNA_RETURN_IF_ERROR(
      install_and_commit(db, storage, request, upload, !existing, temporary, row));
  return row;
}

Result<CommittedUpload, SyncStoreError> commit_upload(Result<PooledConnection, SyncStoreError> db,
                                                      UploadStorage storage,
                                                      const UploadRequest& request,
                                                      const PreparedUpload& upload,
                                                      std::string& temporary,
                                                      const SyncLimits& limits) {
  if (!db) return make_err(std::move(db).error());
  FERUNA_RETURN_IF_ERROR(db->begin(true));
  // apply_upload commits itself: uncommitted files must go while the write lock is held.
  const RollbackGuard guard(db.value());
  return apply_upload(db.value(), storage, request, upload, temporary, limits);
}

}  // namespace

Result<UploadSpool, SyncStoreError> SqliteSyncStore::open_upload_spool(const std::string& deck_uuid,
                                                                       bool keeps_study_history) {
  FERUNA_RETURN_IF_ERROR(open());
  FERUNA_TRY(auto created,
             bundles_.create_temporary_bundle_file(
                 deck_uuid, keeps_study_history ? kStudyHistoryBundleKind : kContentBundleKind));
  std::string path = created.path.string();
  auto discard = [this, deck_uuid, name = created.name] {
    if (!bundles_.remove_temporary_bundle_file(deck_uuid, name)) {
      leftovers_.add(deck_uuid, {Leftover::Kind::Temporary, name});
    }
    bundles_.remove_deck_directory_if_empty(deck_uuid);
  };
  return UploadSpool(std::move(created.file), std::move(created.name), std::move(path), false,
                     std::move(discard));
}

Result<UploadOutcome, SyncStoreError> SqliteSyncStore::upload_deck(UploadRequest request,
                                                                   const SyncLimits& limits) {
  FERUNA_RETURN_IF_ERROR(open());
  FERUNA_TRY(auto written, prepare_and_write(bundles_, leftovers_, request, limits));
  const PreparedUpload& upload = written.upload;
  std::string& temporary = written.temporary;
  auto committed = commit_upload(connection(), UploadStorage{bundles_, leftovers_}, request, upload,
                                 temporary, limits);
  if (!temporary.empty() && !bundles_.remove_temporary_bundle_file(request.deck_uuid, temporary)) {
    leftovers_.add(request.deck_uuid, {Leftover::Kind::Temporary, temporary});
  }
  if (!committed) {
    bundles_.remove_deck_directory_if_empty(request.deck_uuid);
    return make_err(std::move(committed).error());
  }
  // The spool's file has its final name now.
  if (request.spooled) request.spooled->file.keep();
  const CommittedUpload& row = committed.value();
  FERUNA_TRY(auto db, connection());
  FERUNA_RETURN_IF_ERROR(verify_committed_upload(db, bundles_, request, upload, row));
  (void)bundles_.remove_superseded_bundle_files(request.deck_uuid, row.key(), [&db, &request] {
    return stored_bundle_file_key(db, request.deck_uuid);
  });
  return UploadOutcome{row.revision_text(), upload.stored.hash()};
}

}  // namespace feruna
