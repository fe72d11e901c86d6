// The upload commit of the persistent store: validation and the temporary file before
// the transaction, every rule and the install inside it, verification after it.

#include <limits>

#include "base/result.h"
#include "base/saturating_add.h"
#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/sqlite/deck_rows.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

SyncStoreError rejected(UploadRejection rejection) {
  return SyncStoreError::upload_rejected(std::move(rejection));
}

// What the upload stores, decided before the transaction.
struct PreparedUpload {
  const SyncBundle* stored;  // the study-history bundle if present, else the content bundle
  std::string kind;
  std::string content_hash;
  DeckMetadata metadata;
};

Result<PreparedUpload, SyncStoreError> prepare_upload(const UploadRequest& request,
                                                      const SyncLimits& limits) {
  const bool study_history = request.study_history_bundle.has_value();
  const SyncBundle* stored = study_history
                                 ? &*request.study_history_bundle
                                 : (request.content_bundle ? &*request.content_bundle : nullptr);
  if (stored == nullptr)
    return make_err(SyncStoreError::input(SyncInputError::upload_without_bundle()));
  FERUNA_TRY_MAP(auto metadata, validate_bundle(*stored, limits), rejected);
  std::string content_hash = stored->hash();
  if (study_history) {
    auto derived = derive_content_only_bundle(*stored);
    if (!derived)
      return make_err(rejected(UploadRejection::invalid_bundle(derived.error().message())));
    content_hash = derived->hash();
  }
  return PreparedUpload{stored,
                        std::string(study_history ? kStudyHistoryBundleKind : kContentBundleKind),
                        std::move(content_hash), std::move(metadata)};
}

// Step 7: the UUID's reservation; returns whether a reservation row exists.
Result<bool, SyncStoreError> check_reservation(SqliteConnection& db, const UploadRequest& request) {
  FERUNA_TRY(auto statement,
             db.prepare("SELECT owner_identity FROM deck_identity_owners WHERE deck_uuid = ?1"));
  FERUNA_TRY(auto row, statement.bind(1, std::string_view(request.deck_uuid)).step());
  if (!row) return false;
  const std::optional<std::string> owner = statement.optional_text(0);
  if (!owner) return make_err(rejected(UploadRejection::retired()));
  if (*owner != request.owner_identity)
    return make_err(rejected(UploadRejection::reserved_for_another_owner()));
  return true;
}

Result<Unit, SyncStoreError> check_revision(const std::optional<DeckRecord>& deck,
                                            const UploadRequest& request) {
  const std::optional<std::string> found =
      deck ? std::optional<std::string>(deck->revision) : std::nullopt;
  if (found == request.expected_revision) return Unit{};
  return make_err(rejected(UploadRejection::revision_conflict(request.expected_revision, found)));
}

// The upload's own temporary file already lies in the deck directory while the usage is
// measured; it is taken out so that the new bundle counts once, as n.
uint64_t without_own_temporary(uint64_t used, uint64_t n) { return used > n ? used - n : 0; }

Result<Unit, SyncStoreError> check_quotas(SqliteConnection& db, const BundleStore& bundles,
                                          const UploadRequest& request, bool deck_exists,
                                          uint64_t n, const SyncLimits& limits) {
  const std::string& owner = request.owner_identity;
  if (!deck_exists && limits.max_decks_per_owner) {
    FERUNA_TRY(auto count, owner_deck_count(db, owner));
    if (count >= *limits.max_decks_per_owner) {
      return make_err(rejected(UploadRejection::quota_exceeded(
          "owner already has " + std::to_string(count) + " deck(s), limit is " +
          std::to_string(*limits.max_decks_per_owner))));
    }
  }
  if (limits.max_storage_bytes_per_owner) {
    FERUNA_TRY(auto used, owner_stored_bytes(db, bundles, owner));
    const uint64_t stored = deck_exists ? without_own_temporary(used, n) : used;
    const uint64_t total = saturating_add(stored, n);
    if (total > *limits.max_storage_bytes_per_owner) {
      return make_err(rejected(UploadRejection::quota_exceeded(
          "owner storage would be " + std::to_string(total) + " bytes, limit is " +
          std::to_string(*limits.max_storage_bytes_per_owner) + " bytes")));
    }
  }
  if (limits.max_storage_bytes_total) {
    FERUNA_RETURN_IF_ERROR(bundles.ensure_storage_directory());
    FERUNA_TRY(auto used, bundles.storage_tree_bytes());
    const uint64_t total = saturating_add(without_own_temporary(used, n), n);
    if (total > *limits.max_storage_bytes_total) {
      return make_err(rejected(UploadRejection::quota_exceeded(
          "server storage would be " + std::to_string(total) + " bytes, limit is " +
          std::to_string(*limits.max_storage_bytes_total) + " bytes")));
    }
  }
  return Unit{};
}

std::optional<int64_t> optional_count(std::optional<uint64_t> count) {
  if (!count) return std::nullopt;
  return static_cast<int64_t>(std::min<uint64_t>(*count, std::numeric_limits<int64_t>::max()));
}

std::string joined_formats(const std::vector<std::string>& formats) {
  std::string joined;
  for (const std::string& format : formats) {
    if (!joined.empty()) joined += ',';
    joined += format;
  }
  return joined;
}

Result<Unit, SyncStoreError> write_deck_row(SqliteConnection& db, const UploadRequest& request,
                                            const PreparedUpload& upload, uint64_t revision) {
  FERUNA_TRY(
      auto statement,
      db.prepare(
          "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
          "content_bundle_hash, "
          "study_history_bundle_hash, last_upload_device_name, deck_title, deck_name, "
          "deck_card_count, deck_audio_file_count, deck_managed_audio_file_count, "
          "deck_audio_formats) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
          "ON CONFLICT(deck_uuid) DO UPDATE SET owner_identity = excluded.owner_identity, "
          "visibility = excluded.visibility, revision = excluded.revision, "
          "content_bundle_hash = excluded.content_bundle_hash, "
          "study_history_bundle_hash = excluded.study_history_bundle_hash, "
          "last_upload_device_name = excluded.last_upload_device_name, "
          "deck_title = excluded.deck_title, deck_name = excluded.deck_name, "
          "deck_card_count = excluded.deck_card_count, "
          "deck_audio_file_count = excluded.deck_audio_file_count, "
          "deck_managed_audio_file_count = excluded.deck_managed_audio_file_count, "
          "deck_audio_formats = excluded.deck_audio_formats"));
  const DeckMetadata& metadata = upload.metadata;
  const std::optional<std::string> study_hash =
      request.study_history_bundle ? std::optional(request.study_history_bundle->hash())
                                   : std::nullopt;
  return statement.bind(1, std::string_view(request.deck_uuid))
      .bind(2, std::string_view(request.owner_identity))
      .bind(3, deck_visibility_text(request.visibility))
      .bind(4, static_cast<int64_t>(revision))
      .bind(5, std::string_view(upload.content_hash))
      .bind(6, study_hash)
      .bind(7, request.last_upload_device_name)
      .bind(8, metadata.title())
      .bind(9, metadata.deck_name())
      .bind(10, optional_count(metadata.card_count()))
      .bind(11, optional_count(metadata.audio_file_count()))
      .bind(12, optional_count(metadata.managed_audio_file_count()))
      .bind(13, std::string_view(joined_formats(metadata.audio_formats())))
      .run();
}

SyncStoreError committed_mismatch(const UploadRequest& request, const std::string& what) {
  return SyncStoreError::invalid_metadata("committed sync upload " + what + " for " +
                                          request.deck_uuid);
}

// The committed row checked against the upload; true when it matches and its file is
// there, or when a later operation has changed the row since, false when the file is
// missing.
Result<bool, SyncStoreError> check_committed_upload(
    SqliteConnection& db, const BundleStore& bundles, const UploadRequest& request,
    const PreparedUpload& upload, const std::string& revision, const std::string& file_name) {
  FERUNA_TRY(auto deck, lookup_deck(db, request.deck_uuid));
  // A deletion or a later upload that committed since is no mismatch: this upload stays
  // committed, and the row now answers to the later operation.
  if (!deck || deck->revision != revision) return true;
  const DeckRecord& record = *deck;
  const std::optional<std::string> study_hash =
      request.study_history_bundle ? std::optional(request.study_history_bundle->hash())
                                   : std::nullopt;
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
  FERUNA_TRY(auto present, bundles.has_bundle_file(request.deck_uuid, file_name));
  return present;
}

// Step 15: the committed row and file, read back through a fresh connection. A deletion
// in progress moves the deck directory aside before its row goes; a missing file is
// therefore checked again under the write lock, when no deletion is half done.
Result<Unit, SyncStoreError> verify_committed_upload(
    SqliteConnection& db, const BundleStore& bundles, const UploadRequest& request,
    const PreparedUpload& upload, const std::string& revision, const std::string& file_name) {
  for (bool locked : {false, true}) {
    if (locked) {
      auto begun = db.exec("BEGIN IMMEDIATE");
      if (!begun) return begun;
    }
    auto checked = check_committed_upload(db, bundles, request, upload, revision, file_name);
    if (locked) db.rollback_if_open();
    if (!checked) return make_err(std::move(checked).error());
    if (checked.value()) return Unit{};
  }
  return make_err(committed_mismatch(request, "is missing bundle file " + file_name));
}

// Steps 5 to 14, inside one "BEGIN IMMEDIATE" transaction. `temporary` is cleared once
// the file has been installed under its final name.
Result<std::string, SyncStoreError> apply_upload(SqliteConnection& db, const BundleStore& bundles,
                                                 const UploadRequest& request,
                                                 const PreparedUpload& upload,
                                                 std::string& temporary, const SyncLimits& limits) {
  FERUNA_TRY(auto deck, lookup_deck(db, request.deck_uuid));
  const std::optional<DeckRecord>& existing = deck;
  if (existing && existing->owner_identity != request.owner_identity) {
    return make_err(rejected(UploadRejection::owner_mismatch()));
  }
  FERUNA_TRY(auto reserved, check_reservation(db, request));
  FERUNA_RETURN_IF_ERROR(check_revision(existing, request));
  FERUNA_TRY(auto present, bundles.has_temporary_bundle_file(request.deck_uuid, temporary));
  if (!present) {
    // A deletion of the deck committed after the file was written and took it away with
    // the deck directory; with the write lock held now, no deletion can do so again.
    FERUNA_TRY(auto rewritten, bundles.write_temporary_bundle_file(request.deck_uuid, upload.kind,
                                                                   upload.stored->bytes()));
    temporary = std::move(rewritten);
  }
  if (existing) {
    // Best effort: leftovers of earlier uploads must not count against the quota.
    (void)bundles.remove_superseded_bundle_files(request.deck_uuid, existing->revision);
  }
  FERUNA_RETURN_IF_ERROR(check_quotas(db, bundles, request, existing.has_value(),
                                      upload.stored->bytes().size(), limits));
  const uint64_t revision =
      existing ? parse_unsigned_decimal(existing->revision).value_or(0) + 1 : 1;
  const std::string revision_text = std::to_string(revision);
  if (!reserved) {
    FERUNA_TRY(
        auto statement,
        db.prepare("INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES (?1, ?2)"));
    FERUNA_RETURN_IF_ERROR(statement.bind(1, std::string_view(request.deck_uuid))
                               .bind(2, std::string_view(request.owner_identity))
                               .run());
  }
  const std::string file_name = bundle_file_name(upload.kind, revision_text);
  FERUNA_RETURN_IF_ERROR(bundles.install_bundle_file(request.deck_uuid, temporary, file_name));
  temporary.clear();
  auto written = write_deck_row(db, request, upload, revision);
  if (written) written = db.commit();
  if (!written) {
    (void)bundles.remove_uncommitted_bundle_files(request.deck_uuid, revision_text);
    return make_err(std::move(written).error());
  }
  return revision_text;
}

Result<std::string, SyncStoreError> commit_upload(Result<SqliteConnection, SyncStoreError> db,
                                                  const BundleStore& bundles,
                                                  const UploadRequest& request,
                                                  const PreparedUpload& upload,
                                                  std::string& temporary,
                                                  const SyncLimits& limits) {
  if (!db) return make_err(std::move(db).error());
  FERUNA_RETURN_IF_ERROR(db->exec("BEGIN IMMEDIATE"));
  auto done = apply_upload(db.value(), bundles, request, upload, temporary, limits);
  if (!done) db->rollback_if_open();
  return done;
}

}  // namespace

Result<UploadOutcome, SyncStoreError> SqliteSyncStore::upload_deck(UploadRequest request,
                                                                   const SyncLimits& limits) {
  FERUNA_RETURN_IF_ERROR(open_store());
  FERUNA_TRY(auto prepared, prepare_upload(request, limits));
  const PreparedUpload& upload = prepared;
  FERUNA_TRY(auto written, bundles_.write_temporary_bundle_file(request.deck_uuid, upload.kind,
                                                                upload.stored->bytes()));
  std::string temporary = std::move(written);
  auto committed = commit_upload(open_database(), bundles_, request, upload, temporary, limits);
  if (!temporary.empty()) {
    (void)bundles_.remove_temporary_bundle_file(request.deck_uuid, temporary);
  }
  if (!committed) {
    bundles_.remove_deck_directory_if_empty(request.deck_uuid);
    return make_err(std::move(committed).error());
  }
  const std::string& revision = committed.value();
  const std::string file_name = bundle_file_name(upload.kind, revision);
  auto db = open_database();
  if (!db) return make_err(std::move(db).error());
  FERUNA_RETURN_IF_ERROR(
      verify_committed_upload(db.value(), bundles_, request, upload, revision, file_name));
  (void)bundles_.remove_superseded_bundle_files(request.deck_uuid, revision, [&db, &request] {
    return stored_revision(db.value(), request.deck_uuid);
  });
  return UploadOutcome{revision, upload.stored->hash()};
}

}  // namespace feruna
