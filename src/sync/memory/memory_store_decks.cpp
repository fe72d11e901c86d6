// Deck operations of the memory store.

#include "base/saturating_add.h"
#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

// Uploads to memory are validated with these fixed limits, never with the configured ones.
SyncLimits fixed_validation_limits() {
  SyncLimits limits;
  limits.max_bundle_bytes = 536870912;
  limits.max_bundle_expanded_bytes = 1073741824;
  limits.max_bundle_entries = 20000;
  limits.max_deck_file_bytes = 52428800;
  return limits;
}

DeckMetadata empty_metadata() {
  return DeckMetadata::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              {})
      .value();
}

}  // namespace

MemorySyncStore::MemorySyncStore(UnixClock clock) : clock_(std::move(clock)) {}

DeckRecord MemorySyncStore::record_of(const std::string& deck_uuid, const MemoryDeck& deck) {
  std::optional<std::string> study_history_hash;
  if (deck.study_history_bundle) study_history_hash = deck.study_history_bundle->hash();
  return DeckRecord{deck_uuid,
                    deck.owner_identity,
                    deck.visibility,
                    deck.revision,
                    deck.content_bundle_hash,
                    std::move(study_history_hash),
                    deck.last_upload_device_name,
                    deck.metadata};
}

Result<std::vector<DeckRecord>, SyncStoreError> MemorySyncStore::list_owner_decks(
    const std::string& owner_identity) {
  std::vector<DeckRecord> records;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.owner_identity == owner_identity) records.push_back(record_of(uuid, deck));
  }
  return records;
}

Result<std::vector<DeckRecord>, SyncStoreError> MemorySyncStore::list_public_decks() {
  std::vector<DeckRecord> records;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.visibility == DeckVisibility::Public) records.push_back(record_of(uuid, deck));
  }
  return records;
}

Result<DeckRecord, SyncStoreError> MemorySyncStore::get_public_deck(const std::string& deck_uuid) {
  const auto found = decks_.find(deck_uuid);
  if (found == decks_.end())
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  if (found->second.visibility == DeckVisibility::Private) {
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  }
  DeckRecord record = record_of(deck_uuid, found->second);
  record.study_history_bundle_hash.reset();
  record.last_upload_device_name.reset();
  return record;
}

Result<Unit, UploadRejection> MemorySyncStore::check_upload_allowed(
    const UploadRequest& request) const {
  const auto deck = decks_.find(request.deck_uuid);
  if (deck != decks_.end() && deck->second.owner_identity != request.owner_identity) {
    return make_err(UploadRejection::owner_mismatch());
  }
  const auto reservation = deck_identity_owners_.find(request.deck_uuid);
  if (reservation != deck_identity_owners_.end()) {
    if (!reservation->second) return make_err(UploadRejection::retired());
    if (*reservation->second != request.owner_identity) {
      return make_err(UploadRejection::reserved_for_another_owner());
    }
  }
  const std::optional<std::string> stored =
      deck == decks_.end() ? std::nullopt : std::optional<std::string>(deck->second.revision);
  if (stored != request.expected_revision) {
    return make_err(UploadRejection::revision_conflict(request.expected_revision, stored));
  }
  return Unit{};
}

Result<UploadOutcome, SyncStoreError> MemorySyncStore::upload_deck(UploadRequest request,
                                                                   const SyncLimits&) {
  if (!request.content_bundle && !request.study_history_bundle) {
    return make_err(SyncStoreError::input(SyncInputError::upload_without_bundle()));
  }
  if (auto allowed = check_upload_allowed(request); !allowed) {
    return make_err(SyncStoreError::upload_rejected(allowed.error()));
  }
  const std::string revision = std::to_string(++revision_counter_);
  std::string content_hash;
  if (request.content_bundle) {
    content_hash = request.content_bundle->hash();
  } else if (request.study_history_bundle) {
    auto derived = derive_content_only_bundle(*request.study_history_bundle);
    if (!derived) {
      return make_err(SyncStoreError::upload_rejected(
          UploadRejection::invalid_bundle(derived.error().message())));
    }
    content_hash = derived.value().hash();
  }
  const SyncBundle& stored =
      request.study_history_bundle ? *request.study_history_bundle : *request.content_bundle;
  auto metadata = validate_bundle(stored, fixed_validation_limits());
  UploadOutcome outcome{revision, stored.hash()};
  deck_identity_owners_[request.deck_uuid] = request.owner_identity;
  MemoryDeck deck{request.owner_identity,
                  request.visibility,
                  revision,
                  std::move(request.content_bundle),
                  std::move(request.study_history_bundle),
                  content_hash,
                  request.last_upload_device_name,
                  metadata ? std::move(metadata).value() : empty_metadata()};
  decks_.insert_or_assign(request.deck_uuid, std::move(deck));
  return outcome;
}

Result<DownloadedBundle, SyncStoreError> MemorySyncStore::download_deck(
    const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity) {
  const auto found = decks_.find(deck_uuid);
  if (found == decks_.end())
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  const MemoryDeck& deck = found->second;
  const auto served = [&](SyncBundle bundle) {
    return DownloadedBundle{ServedBundle(std::move(bundle)), deck.revision, deck.visibility,
                            deck.last_upload_device_name};
  };
  if (scope == DownloadScope::Owner) {
    if (requester_identity != deck.owner_identity) {
      return make_err(SyncStoreError::download_refused(AccessRefusal::NotAllowed));
    }
    return served(deck.study_history_bundle ? deck.study_history_bundle->clone()
                                            : deck.content_bundle->clone());
  }
  if (deck.visibility == DeckVisibility::Private) {
    return make_err(SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  }
  if (deck.content_bundle) return served(deck.content_bundle->clone());
  auto derived = derive_content_only_bundle(*deck.study_history_bundle);
  if (!derived) return make_err(SyncStoreError::download_refused(AccessRefusal::NotFound));
  return served(std::move(derived).value());
}

Result<Unit, SyncStoreError> MemorySyncStore::delete_deck(const std::string& deck_uuid,
                                                          const std::string& requester_identity) {
  const auto found = decks_.find(deck_uuid);
  if (found == decks_.end())
    return make_err(SyncStoreError::delete_refused(AccessRefusal::NotFound));
  if (found->second.owner_identity != requester_identity) {
    return make_err(SyncStoreError::delete_refused(AccessRefusal::NotAllowed));
  }
  decks_.erase(found);
  return Unit{};
}

Result<QuotaStatus, SyncStoreError> MemorySyncStore::quota_status(
    const std::optional<std::string>& owner_identity, const SyncLimits& limits) {
  QuotaStatus status{limits.max_decks_per_owner, limits.max_storage_bytes_per_owner,
                     limits.max_storage_bytes_total, std::nullopt, std::nullopt};
  if (!owner_identity) return status;
  uint64_t count = 0;
  uint64_t bytes = 0;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.owner_identity != *owner_identity) continue;
    ++count;
    const SyncBundle& kept =
        deck.study_history_bundle ? *deck.study_history_bundle : *deck.content_bundle;
    bytes = saturating_add(bytes, kept.bytes().size());
  }
  status.owner_deck_count = count;
  status.owner_storage_bytes = bytes;
  return status;
}

Result<StoreCounts, SyncStoreError> MemorySyncStore::count_records() {
  return StoreCounts{decks_.size(), sessions_.size()};
}

}  // namespace feruna
