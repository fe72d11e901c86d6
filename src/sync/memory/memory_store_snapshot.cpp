// The account snapshot of the memory store: the caller's serialisation makes every read one
// snapshot, and the kept bundles are handed over where they lie, shared with the reader.

#include <memory>
#include <vector>

#include "sync/memory/memory_store.h"

namespace feruna {

Result<Unit, SyncStoreError> MemorySyncStore::read_account_snapshot(
    const std::string& owner_identity, AccountSnapshotReader& reader) {
  AccountRecords records{owner_identity, {}, {}, {}};
  FERUNA_TRY(auto decks, list_owner_decks(owner_identity));
  records.decks = std::move(decks);
  FERUNA_TRY(auto sessions, list_owner_sessions(owner_identity));
  records.sessions = std::move(sessions);
  FERUNA_TRY(auto acceptances, privacy_acceptances(owner_identity));
  records.acceptances = std::move(acceptances);
  std::vector<std::shared_ptr<const SyncBundle>> bundles;
  for (const DeckRecord& deck : records.decks) {
    bundles.push_back(decks_.at(deck.deck_uuid).kept_bundle());
    records.bundle_bytes.push_back(bundles.back()->bytes().size());
  }
  FERUNA_RETURN_IF_ERROR(reader.records(records));
  for (size_t index = 0; index < records.decks.size(); ++index) {
    const DeckRecord& deck = records.decks[index];
    const SnapshotBundle bytes{"",
                               [bundle = std::move(bundles[index])](const BundleSliceSink& sink) {
                                 return sink(bundle->bytes());
                               },
                               true};
    FERUNA_RETURN_IF_ERROR(reader.bundle(deck, bytes));
  }
  return Unit{};
}

}  // namespace feruna
