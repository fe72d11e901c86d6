#pragma once
// CopiedAccountSnapshot: one account's snapshot read into memory, to be handed over again
// later. A store that may only be reached under the shared state's lock is read into a copy
// under it and written out after the lock is released, so that a slow reader (a client
// downloading its archive) never holds every other request up.

#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "sync/account_snapshot.h"

namespace feruna {

class CopiedAccountSnapshot final : public AccountSnapshotReader {
 public:
  // Keeps the records and each bundle's bytes as the store hands them over: the bundle
  // itself when it holds its bytes (SnapshotBundle::holds_bytes), else a copy of the bytes.
  Result<Unit, SyncStoreError> records(const AccountRecords& records) override;
  Result<Unit, SyncStoreError> bundle(const DeckRecord& deck, const SnapshotBundle& bytes) override;

  // Hands the copy to `reader` in the store's order: the records, then each deck's bundle.
  // Returns the reader's first error.
  Result<Unit, SyncStoreError> replay(AccountSnapshotReader& reader) const;

 private:
  struct CopiedBundle {
    DeckRecord deck;
    SnapshotBundle bytes;  // holds its bytes
  };

  AccountRecords records_;
  std::vector<CopiedBundle> bundles_;
};

}  // namespace feruna
