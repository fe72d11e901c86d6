#pragma once
// The deck rules every store applies, as pure functions of what the store has read inside
// its transaction or lock. A store reads the facts, asks the rule, and acts on the answer;
// the refusals are the exact ones the store returns.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/access_refusal.h"
#include "sync/model/deck_download.h"
#include "sync/model/deck_record.h"
#include "sync/model/deck_upload.h"
#include "sync/model/deck_visibility.h"
#include "sync/model/sync_input_error.h"
#include "sync/model/upload_rejection.h"

namespace feruna {

// The stored deck a rule judges: its owner and visibility, with its revision for uploads.
struct StoredDeckFacts {
  std::string_view owner_identity;
  DeckVisibility visibility = DeckVisibility::Private;
  std::string_view revision;
};

// The facts of a stored record, none without one; they refer into the record.
StoredDeckFacts deck_facts(const DeckRecord& record);
std::optional<StoredDeckFacts> deck_facts(const std::optional<DeckRecord>& record);

// Who holds a deck UUID: nobody yet, an owner, or nobody ever again.
struct UuidReservation {
  enum class State { Free, Held, Retired };
  State state = State::Free;
  std::string owner_identity;  // the holder when Held
};

// What an accepted upload must do besides writing the deck.
struct UploadDecision {
  bool reserve_uuid = false;  // no reservation exists yet: the uploader takes the UUID
};

// The upload rules in their order: an existing deck of another owner (OwnerMismatch), a
// retired UUID (Retired), a UUID held by another owner (ReservedForAnotherOwner), then the
// expected revision against the stored one, none without a deck (RevisionConflict).
Result<UploadDecision, UploadRejection> decide_upload(const std::optional<StoredDeckFacts>& deck,
                                                      const UuidReservation& reservation,
                                                      const UploadRequest& request);

// The bundle an upload keeps: the study-history bundle if present, else the content
// bundle; SyncInputError::upload_without_bundle when neither is there.
Result<const SyncBundle*, SyncInputError> kept_upload_bundle(const UploadRequest& request);

// The revision after `current` when a store numbers each deck's uploads on its own: 1 for
// a new deck, otherwise one more than the stored decimal (an unreadable one counts as 0).
uint64_t next_deck_revision(const std::optional<std::string_view>& current);

// The quota refusals, given the usage the upload would reach:
// "owner already has {count} deck(s), limit is {limit}" when count >= limit;
// "owner storage would be {total} bytes, limit is {limit} bytes" when total > limit;
// "server storage would be {total} bytes, limit is {limit} bytes" when total > limit.
Result<Unit, UploadRejection> decide_owner_deck_count(uint64_t count, uint64_t limit);
Result<Unit, UploadRejection> decide_owner_storage(uint64_t total, uint64_t limit);
Result<Unit, UploadRejection> decide_server_storage(uint64_t total, uint64_t limit);

// How a permitted download serves the deck.
enum class ServedForm {
  AsUploaded,   // the kept bundle, study history included
  ContentOnly,  // the content-only bundle, derived when only a study-history bundle is kept
};

// NotFound without a deck; NotAllowed for the Owner scope unless the requester owns the
// deck, and for the Shared scope of a Private deck (also for its owner).
Result<ServedForm, AccessRefusal> decide_download(const std::optional<StoredDeckFacts>& deck,
                                                  DownloadScope scope,
                                                  const std::optional<std::string>& requester);

// NotFound without a deck; NotAllowed unless the requester owns it.
Result<Unit, AccessRefusal> decide_delete(const std::optional<StoredDeckFacts>& deck,
                                          const std::string& requester);

// The public details of a deck: NotFound without one, NotAllowed for a Private deck;
// otherwise the record with study_history_bundle_hash and last_upload_device_name cleared.
Result<DeckRecord, AccessRefusal> public_deck_details(std::optional<DeckRecord> deck);

}  // namespace feruna
