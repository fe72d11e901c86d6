/*
 * Acts as an AccountSnapshotReader that keeps the records and each deck's bundle in arrival order,
 * then feeds them to another reader through replay(). Replay always hands over the records first
 * and then the bundles. A bundle that streams its bytes is turned into one that holds them.
 */
#include "sync/copied_account_snapshot.h"

#include <memory>

namespace feruna {

Result<Unit, SyncStoreError> CopiedAccountSnapshot::records(const AccountRecords& records) {
  records_ = records;
  bundles_.reserve(records.decks.size());
  return Unit{};
}

Result<Unit, SyncStoreError> CopiedAccountSnapshot::bundle(const DeckRecord& deck,
                                                           const SnapshotBundle& bytes) {
  if (bytes.holds_bytes) {
    bundles_.push_back({deck, bytes});
    return Unit{};
  }
  // The stream is drained now into one string, and the shared_ptr lets every copy of the kept
  // bundle share that single buffer.
  auto copied = std::make_shared<std::string>();
  FERUNA_RETURN_IF_ERROR(
      bytes.read([&copied](std::string_view slice) -> Result<Unit, SyncStoreError> {
        copied->append(slice);
        return Unit{};
      }));
  SnapshotBundle kept{bytes.location,
                      [copied = std::shared_ptr<const std::string>(std::move(copied))](
                          const BundleSliceSink& sink) { return sink(*copied); },
                      true};
  bundles_.push_back({deck, std::move(kept)});
  return Unit{};
}

Result<Unit, SyncStoreError> CopiedAccountSnapshot::replay(AccountSnapshotReader& reader) const {
  FERUNA_RETURN_IF_ERROR(reader.records(records_));
  for (const CopiedBundle& copied : bundles_) {
    FERUNA_RETURN_IF_ERROR(reader.bundle(copied.deck, copied.bytes));
  }
  return Unit{};
}

}  // namespace feruna
