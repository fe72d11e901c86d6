#include "sync/copied_account_snapshot.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

DeckRecord snapshot_deck(std::string uuid) {
  return DeckRecord{
      std::move(uuid),
      "acct:alice@example.org",
      DeckVisibility::Private,
      "1",
      bundle_hash("bundle"),
      std::nullopt,
      std::nullopt,
      DeckMetadata::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {})
          .value()};
}

// Hands every bundle's bytes over whole, once per read.
class WholeBundles final : public AccountSnapshotReader {
 public:
  Result<Unit, SyncStoreError> records(const AccountRecords& taken) override {
    records_seen = taken;
    return Unit{};
  }
  Result<Unit, SyncStoreError> bundle(const DeckRecord& deck,
                                      const SnapshotBundle& bytes) override {
    std::string whole;
    FERUNA_RETURN_IF_ERROR(
        bytes.read([&whole](std::string_view slice) -> Result<Unit, SyncStoreError> {
          whole += slice;
          return Unit{};
        }));
    read.push_back({deck.deck_uuid, bytes.location, whole});
    return Unit{};
  }

  AccountRecords records_seen;
  std::vector<std::vector<std::string>> read;
};

// A bundle whose bytes the store may change once its read is over is copied; one that holds
// its own unchanging bytes is kept as it is. Both replay as they were read, in order.
TEST(CopiedAccountSnapshot, CopiesOnlyTheBytesItIsNotHandedToKeep) {
  const DeckRecord lent_deck = snapshot_deck("0e8c4f9a-5d1b-4c3e-9f2a-7b6d5c4e3f21");
  const DeckRecord held_deck = snapshot_deck("1f9d5a0b-6e2c-4d4f-8a3b-8c7e6d5f4a32");
  const AccountRecords records{"acct:alice@example.org", {lent_deck, held_deck}, {}, {}, {3, 4}};
  std::string lent = "lent";
  auto held = std::make_shared<const std::string>("held");
  const auto slices = [](std::string_view source, std::vector<const char*>& seen) {
    return [source, &seen](const BundleSliceSink& sink) {
      seen.push_back(source.data());
      return sink(source);
    };
  };
  std::vector<const char*> lent_reads;
  std::vector<const char*> held_reads;

  CopiedAccountSnapshot copy;
  ASSERT_TRUE(copy.records(records).ok());
  ASSERT_TRUE(copy.bundle(lent_deck, {"lent/file", slices(lent, lent_reads)}).ok());
  ASSERT_TRUE(copy.bundle(held_deck, {"", slices(*held, held_reads), true}).ok());
  lent.assign("gone");

  WholeBundles replayed;
  ASSERT_TRUE(copy.replay(replayed).ok());
  EXPECT_EQ(replayed.records_seen.bundle_bytes, records.bundle_bytes);
  const std::vector<std::vector<std::string>> expected = {
      {lent_deck.deck_uuid, "lent/file", "lent"}, {held_deck.deck_uuid, "", "held"}};
  EXPECT_EQ(replayed.read, expected);
  // The lent bytes were read once, into the copy; the held ones are read again at the replay.
  EXPECT_EQ(lent_reads.size(), 1u);
  EXPECT_EQ(held_reads, (std::vector<const char*>{held->data()}));
}

}  // namespace
}  // namespace feruna
