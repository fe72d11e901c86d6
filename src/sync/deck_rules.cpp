/*
 * Decides deck operations from facts a store has already read: whether an upload, download or
 * delete is allowed and in what form, which bundle an upload keeps, the next revision, and the
 * quota refusals with their messages. None of it touches storage; each function returns a decision
 * or the refusal the store passes on.
 */
#include "sync/deck_rules.h"

#include "base/unsigned_decimal.h"

namespace feruna {

StoredDeckFacts deck_facts(const DeckRecord& record) {
  // The facts are string_views into `record`, so they must not outlive it.
  return StoredDeckFacts{record.owner_identity, record.visibility, record.revision};
}

std::optional<StoredDeckFacts> deck_facts(const std::optional<DeckRecord>& record) {
  if (!record) return std::nullopt;
  return deck_facts(*record);
}

Result<UploadDecision, UploadRejection> decide_upload(const std::optional<StoredDeckFacts>& deck,
                                                      const UuidReservation& reservation,
                                                      const UploadRequest& request) {
  // Ownership is checked first: a deck owned by someone else is refused as OwnerMismatch even when
  // its UUID is also retired.
  if (deck && deck->owner_identity != request.owner_identity) {
    return make_err(UploadRejection::owner_mismatch());
  }
  if (reservation.state == UuidReservation::State::Retired) {
    return make_err(UploadRejection::retired());
  }
  if (reservation.state == UuidReservation::State::Held &&
      reservation.owner_identity != request.owner_identity) {
    return make_err(UploadRejection::reserved_for_another_owner());
  }
  // Without a deck the stored revision is nullopt, so the request must expect none; expecting "3"
  // against no deck is a RevisionConflict.
  const std::optional<std::string> stored =
      deck ? std::optional<std::string>(deck->revision) : std::nullopt;
  if (stored != request.expected_revision) {
    return make_err(UploadRejection::revision_conflict(request.expected_revision, stored));
  }
  // Only a Free reservation makes the caller reserve the UUID; a Held one has already been checked
  // to belong to this owner.
  return UploadDecision{reservation.state == UuidReservation::State::Free};
}

Result<const SyncBundle*, SyncInputError> kept_upload_bundle(const UploadRequest& request) {
  // The pointer refers into `request`, which must outlive its use.
  if (request.study_history_bundle) return &*request.study_history_bundle;
  if (request.content_bundle) return &*request.content_bundle;
  return make_err(SyncInputError::upload_without_bundle());
}

uint64_t next_deck_revision(const std::optional<std::string_view>& current) {
  if (!current) return 1;
  // "7" gives 8; an unparsable "x" counts as 0 and gives 1.
  return parse_unsigned_decimal(*current).value_or(0) + 1;
}

Result<Unit, UploadRejection> decide_owner_deck_count(uint64_t count, uint64_t limit) {
  // Count 5 with limit 5 is refused; count 4 passes.
  if (count < limit) return Unit{};
  return make_err(UploadRejection::quota_exceeded("owner already has " + std::to_string(count) +
                                                  " deck(s), limit is " + std::to_string(limit)));
}

Result<Unit, UploadRejection> decide_owner_storage(uint64_t total, uint64_t limit) {
  // Reaching the limit exactly is allowed: total 100 with limit 100 passes, while 101 is refused.
  if (total <= limit) return Unit{};
  return make_err(UploadRejection::quota_exceeded("owner storage would be " +
                                                  std::to_string(total) + " bytes, limit is " +
                                                  std::to_string(limit) + " bytes"));
}

Result<Unit, UploadRejection> decide_server_storage(uint64_t total, uint64_t limit) {
  if (total <= limit) return Unit{};
  return make_err(UploadRejection::quota_exceeded("server storage would be " +
                                                  std::to_string(total) + " bytes, limit is " +
                                                  std::to_string(limit) + " bytes"));
}

Result<ServedForm, AccessRefusal> decide_download(const std::optional<StoredDeckFacts>& deck,
                                                  DownloadScope scope,
                                                  const std::optional<std::string>& requester) {
  if (!deck) return make_err(AccessRefusal::NotFound);
  // Owner scope serves the bundle as uploaded, and only to the owner; any other scope falls
  // through to the visibility check.
  if (scope == DownloadScope::Owner) {
    if (!requester || *requester != deck->owner_identity) {
      return make_err(AccessRefusal::NotAllowed);
    }
    return ServedForm::AsUploaded;
  }
  if (deck->visibility == DeckVisibility::Private) return make_err(AccessRefusal::NotAllowed);
  return ServedForm::ContentOnly;
}

Result<Unit, AccessRefusal> decide_delete(const std::optional<StoredDeckFacts>& deck,
                                          const std::string& requester) {
  if (!deck) return make_err(AccessRefusal::NotFound);
  if (deck->owner_identity != requester) return make_err(AccessRefusal::NotAllowed);
  return Unit{};
}

Result<DeckRecord, AccessRefusal> public_deck_details(std::optional<DeckRecord> deck) {
  if (!deck) return make_err(AccessRefusal::NotFound);
  if (deck->visibility == DeckVisibility::Private) return make_err(AccessRefusal::NotAllowed);
  deck->study_history_bundle_hash.reset();
  deck->last_upload_device_name.reset();
  return std::move(*deck);
}

}  // namespace feruna
