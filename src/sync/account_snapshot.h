#pragma once
// AccountSnapshotReader: what a store hands over when it reads one account whole for its
// holder's copy (AccountRepository::read_account_snapshot): the records with each bundle's
// size, then each deck's kept bundle, all as one snapshot of the store saw them.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/model/session_summary.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

struct AccountRecords {
  std::string owner_identity;
  std::vector<DeckRecord> decks;               // ascending deck UUID
  std::vector<SessionSummary> sessions;        // oldest first
  std::vector<PrivacyAcceptance> acceptances;  // oldest first, login tokens empty
  // The byte count of each deck's kept bundle, in the decks' order: what its read hands over.
  std::vector<uint64_t> bundle_bytes = {};
};

// Receives a bundle's bytes in order, a slice at a time; its error stops the reading.
using BundleSliceSink = std::function<Result<Unit, SyncStoreError>(std::string_view)>;

// One deck's kept bundle (the study-history one when the deck has it), as its owner
// downloads it.
struct SnapshotBundle {
  // Where the bytes lie, for messages: a file's path, or empty.
  std::string location;
  // Hands every byte to the sink once per call; may be called again, from this bundle call
  // or a later one, until read_account_snapshot returns. Returns the sink's error or the
  // store's.
  std::function<Result<Unit, SyncStoreError>(const BundleSliceSink&)> read;
  // Whether `read` holds the bytes it hands over, which never change: then it stays valid after
  // read_account_snapshot returns, and a reader may keep it instead of a copy of the bytes.
  bool holds_bytes = false;
};

class AccountSnapshotReader {
 public:
  virtual ~AccountSnapshotReader() = default;
  // Called first, once.
  virtual Result<Unit, SyncStoreError> records(const AccountRecords& records) = 0;
  // Then once per deck of the records, in their order.
  virtual Result<Unit, SyncStoreError> bundle(const DeckRecord& deck,
                                              const SnapshotBundle& bytes) = 0;
};

}  // namespace feruna
