// Deck operations of the memory store.

#include "base/saturating_add.h"
#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle/served_download_bundle.h"
#include "sync/deck_rules.h"
#include "sync/kept_upload.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

// Uploads to memory are validated with these fixed limits, never with the configured ones.
SyncLimits fixed_validation_limits() {
  // Every memory upload is checked against these values, whatever SyncLimits the caller passes;
  // upload_deck ignores its limits argument.
  SyncLimits limits;
  limits.max_bundle_bytes = 536870912;
  limits.max_bundle_expanded_bytes = 1073741824;
  limits.max_bundle_entries = 20000;
  limits.max_deck_file_bytes = 52428800;
  return limits;
}

// Metadata with every field absent, stored for a kept bundle that validate_bundle refused; the
// all-absent creation is expected to succeed for .value() to return.
DeckMetadata empty_metadata() {
  return DeckMetadata::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                              {})
      .value();
}

// Moves an optional bundle into shared immutable ownership; an absent bundle becomes null, which
// kept_bundle and download_deck test for.
std::shared_ptr<const SyncBundle> shared_bundle(std::optional<SyncBundle> bundle) {
  if (!bundle) return nullptr;
  return std::make_shared<const SyncBundle>(std::move(*bundle));
}

}  // namespace

MemorySyncStore::MemorySyncStore(UnixClock clock) : clock_(std::move(clock)) {}

// The content hash and length come from the content-only digest, so a deck uploaded with only a
// study-history bundle still reports a content hash.
DeckRecord MemorySyncStore::record_of(const std::string& deck_uuid, const MemoryDeck& deck) {
  std::optional<std::string> study_history_hash;
  if (deck.study_history_bundle) study_history_hash = deck.study_history_bundle->hash();
  return DeckRecord{deck_uuid,
                    deck.owner_identity,
                    deck.visibility,
                    deck.revision,
                    deck.content_digest.hash,
                    std::move(study_history_hash),
                    deck.last_upload_device_name,
                    deck.metadata,
                    {},
                    true,
                    deck.content_digest.length};
}

// decks_ is walked in UUID order, so the rows come sorted by UUID; an owner with no decks gets an
// empty list.
Result<std::vector<DeckRecord>, SyncStoreError> MemorySyncStore::list_owner_decks(
    const std::string& owner_identity) {
  std::vector<DeckRecord> records;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.owner_identity == owner_identity) records.push_back(record_of(uuid, deck));
  }
  return records;
}

// Each row is paired with the size of the kept bundle, the study-history one when present, the
// same size quota_status adds up.
Result<std::vector<SizedDeck>, SyncStoreError> MemorySyncStore::list_owner_sized_decks(
    const std::string& owner_identity) {
  std::vector<SizedDeck> sized;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.owner_identity == owner_identity)
      sized.push_back({record_of(uuid, deck), deck.kept_bytes()});
  }
  return sized;
}

Result<std::vector<DeckRecord>, SyncStoreError> MemorySyncStore::list_public_decks() {
  std::vector<DeckRecord> records;
  for (const auto& [uuid, deck] : decks_) {
    if (deck.visibility == DeckVisibility::Public) records.push_back(record_of(uuid, deck));
  }
  return records;
}

// A missing deck reaches public_deck_details as an empty record; that function decides the
// refusal, which becomes download_refused.
Result<DeckRecord, SyncStoreError> MemorySyncStore::get_public_deck(const std::string& deck_uuid) {
  const auto found = decks_.find(deck_uuid);
  std::optional<DeckRecord> record;
  if (found != decks_.end()) record = record_of(deck_uuid, found->second);
  FERUNA_TRY_MAP(auto details, public_deck_details(std::move(record)),
                 SyncStoreError::download_refused);
  return details;
}

std::optional<StoredDeckFacts> MemorySyncStore::facts_of(const std::string& deck_uuid) const {
  const auto found = decks_.find(deck_uuid);
  if (found == decks_.end()) return std::nullopt;
  const MemoryDeck& deck = found->second;
  return StoredDeckFacts{deck.owner_identity, deck.visibility, deck.revision};
}

// No entry means no reservation; an entry holding no owner is Retired, as delete_account leaves
// it; an entry with an owner is Held by that owner.
UuidReservation MemorySyncStore::reservation_of(const std::string& deck_uuid) const {
  const auto found = deck_identity_owners_.find(deck_uuid);
  if (found == deck_identity_owners_.end()) return {};
  if (!found->second) return {UuidReservation::State::Retired, {}};
  return {UuidReservation::State::Held, *found->second};
}

// Both arguments are ignored; the unnamed spool keeps the whole body for read_spooled_body to load
// into memory.
Result<UploadSpool, SyncStoreError> MemorySyncStore::open_upload_spool(const std::string&, bool) {
  return UploadSpool::unnamed(true);
}

// The body is read, the kept bundle chosen and the deck rules consulted before anything is
// changed, so a refusal at any of these steps leaves the store untouched.
Result<UploadOutcome, SyncStoreError> MemorySyncStore::upload_deck(UploadRequest spooled,
                                                                   const SyncLimits&) {
  FERUNA_TRY(UploadRequest request, read_spooled_body(std::move(spooled)));
  FERUNA_TRY_MAP(const SyncBundle* kept, kept_upload_bundle(request), SyncStoreError::input);
  FERUNA_TRY_MAP(
      auto decision,
      decide_upload(facts_of(request.deck_uuid), reservation_of(request.deck_uuid), request),
      SyncStoreError::upload_rejected);
  // One counter serves all decks: uploads to deck A then deck B get revisions 1 and 2, and A's
  // next upload gets 3. A digest failure below still uses up the number taken here.
  const std::string revision = std::to_string(++revision_counter_);
  // The digest comes from the content bundle when one was uploaded, otherwise it is derived from
  // the study-history bundle; a failure rejects the upload as an invalid bundle.
  auto digest = content_only_bundle_digest(request.content_bundle ? *request.content_bundle
                                                                  : *request.study_history_bundle);
  if (!digest) {
    return make_err(
        SyncStoreError::upload_rejected(UploadRejection::invalid_bundle(digest.error().message())));
  }
  // A bundle refused here does not fail the upload: the deck is stored with empty metadata
  // instead.
  auto metadata = validate_bundle(*kept, fixed_validation_limits());
  UploadOutcome outcome{revision, kept->hash()};
  // The UUID is reserved for the uploader only when the decision asks for it; otherwise any
  // existing reservation stays as it is.
  if (decision.reserve_uuid) deck_identity_owners_[request.deck_uuid] = request.owner_identity;
  MemoryDeck deck{request.owner_identity,
                  request.visibility,
                  revision,
                  shared_bundle(std::move(request.content_bundle)),
                  shared_bundle(std::move(request.study_history_bundle)),
                  std::move(digest).value(),
                  request.last_upload_device_name,
                  metadata ? std::move(metadata).value() : empty_metadata()};
  // Replaces any earlier deck under this UUID, dropping the store's hold on its old bundles.
  decks_.insert_or_assign(request.deck_uuid, std::move(deck));
  return outcome;
}

Result<DownloadedBundle, SyncStoreError> MemorySyncStore::download_deck(
    const std::string& deck_uuid, DownloadScope scope,
    const std::optional<std::string>& requester_identity) {
  // The at() below relies on decide_download refusing when facts_of found no deck.
  FERUNA_TRY_MAP(auto form, decide_download(facts_of(deck_uuid), scope, requester_identity),
                 SyncStoreError::download_refused);
  const MemoryDeck& deck = decks_.at(deck_uuid);
  const auto served = [&](SyncBundle bundle) {
    return DownloadedBundle{ServedBundle(std::move(bundle)), deck.revision, deck.visibility,
                            deck.last_upload_device_name};
  };
  // AsUploaded serves a copy of the kept bundle; any other form is content-only: the stored
  // content bundle when there is one, else one streamed from the study-history bundle.
  if (form == ServedForm::AsUploaded) {
    return served(deck.kept_bundle()->clone());
  }
  if (deck.content_bundle) return served(deck.content_bundle->clone());
  const std::string_view source = deck.study_history_bundle->bytes();
  // The shared pointer travels with the byte view, keeping those bytes alive while the derived
  // download streams from them.
  FERUNA_TRY(auto derived,
             streamed_content_only_bundle(deck.study_history_bundle, source, deck.content_digest));
  return DownloadedBundle{std::move(derived), deck.revision, deck.visibility,
                          deck.last_upload_device_name};
}

// Only the deck row is removed; its UUID's entry in deck_identity_owners_ stays, so decide_upload
// still sees that reservation on a later upload.
Result<Unit, SyncStoreError> MemorySyncStore::delete_deck(const std::string& deck_uuid,
                                                          const std::string& requester_identity) {
  FERUNA_RETURN_IF_ERROR_MAP(decide_delete(facts_of(deck_uuid), requester_identity),
                             SyncStoreError::delete_refused);
  decks_.erase(deck_uuid);
  return Unit{};
}

// Without an owner only the configured limits come back, with both usage fields left empty.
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
    // Saturating, so an overlarge total stops at the uint64 maximum instead of wrapping to a small
    // number.
    bytes = saturating_add(bytes, deck.kept_bytes());
  }
  status.owner_deck_count = count;
  status.owner_storage_bytes = bytes;
  return status;
}

// Bytes are summed over the kept bundles, as in quota_status; the session count is every entry of
// sessions_.
Result<StoreCounts, SyncStoreError> MemorySyncStore::count_records() {
  uint64_t bytes = 0;
  for (const auto& [uuid, deck] : decks_) bytes = saturating_add(bytes, deck.kept_bytes());
  return StoreCounts{decks_.size(), sessions_.size(), bytes};
}

}  // namespace feruna
