#include "sync/copied_account_snapshot.h"

namespace feruna {

Result<Unit, SyncStoreError> CopiedAccountSnapshot::records(const AccountRecords& records) {
  records_ = records;
  bundles_.reserve(records.decks.size());
  return Unit{};
}

Result<Unit, SyncStoreError> CopiedAccountSnapshot::bundle(const DeckRecord& deck,
                                                           const SnapshotBundle& bytes) {
  CopiedBundle copied{deck, bytes.location, {}};
  FERUNA_RETURN_IF_ERROR(
      bytes.read([&copied](std::string_view slice) -> Result<Unit, SyncStoreError> {
        copied.bytes.append(slice);
        return Unit{};
      }));
  bundles_.push_back(std::move(copied));
  return Unit{};
}

Result<Unit, SyncStoreError> CopiedAccountSnapshot::replay(AccountSnapshotReader& reader) const {
  FERUNA_RETURN_IF_ERROR(reader.records(records_));
  for (const CopiedBundle& copied : bundles_) {
    const std::string* bytes = &copied.bytes;
    const SnapshotBundle bundle{copied.location,
                                [bytes](const BundleSliceSink& sink) { return sink(*bytes); }};
    FERUNA_RETURN_IF_ERROR(reader.bundle(copied.deck, bundle));
  }
  return Unit{};
}

}  // namespace feruna
