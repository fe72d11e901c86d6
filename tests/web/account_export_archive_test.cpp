// The account archive's refusals, with a scripted snapshot in place of a store: an entry
// name that could leave its folder, a bundle that does not match its record, a store that
// fails half-way and a file that cannot be written. The archive's content is checked end to
// end (tests/e2e/test_account_export_paths.py).

#include "web/account_export_archive.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/temp_dir.h"
#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

// A canonical lower-case UUID, accepted as the name of a deck's folder in the archive.
constexpr const char* kExportedUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Builds a private deck of ada's whose recorded content hash is that of the text bundle. Passing a
// study hash makes export_entry_name give a study-history entry instead of a content entry.
DeckRecord exported_deck(std::string uuid, std::string revision,
                         std::optional<std::string> study = {}) {
  return DeckRecord{
      std::move(uuid),
      "acct:ada@social.example",
      DeckVisibility::Private,
      std::move(revision),
      bundle_hash("bundle"),
      std::move(study),
      std::nullopt,
      DeckMetadata::create(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {})
          .value()};
}

TEST(AccountExportArchive, OnlyCanonicalUuidsAndDecimalRevisionsNameEntries) {
  const std::string study = bundle_hash("study");
  EXPECT_EQ(export_entry_name(exported_deck(kExportedUuid, "12")),
            std::string("decks/") + kExportedUuid + "/content-r12.bundle");
  EXPECT_EQ(export_entry_name(exported_deck(kExportedUuid, "3", study)),
            std::string("decks/") + kExportedUuid + "/study-history-r3.bundle");
  // The refused names cover path traversal, a leading slash, a trailing .., backslashes, upper
  // case, a leading space and empty values, both in the UUID and in the revision, which must be
  // plain digits without a sign.
  const std::vector<DeckRecord> refused = {
      exported_deck("../../etc/passwd", "1"),
      exported_deck("/0f8fad5b-d9cb-469f-a165-70867728950e", "1"),
      exported_deck("0f8fad5b-d9cb-469f-a165-70867728950e/..", "1"),
      exported_deck("0f8fad5b\\d9cb-469f-a165-70867728950e", "1"),
      exported_deck("0F8FAD5B-D9CB-469F-A165-70867728950E", "1"),
      exported_deck(" 0f8fad5b-d9cb-469f-a165-70867728950e", "1"),
      exported_deck("", "1"),
      exported_deck(kExportedUuid, "1/../../x"),
      exported_deck(kExportedUuid, "+1"),
      exported_deck(kExportedUuid, "1\\x"),
      exported_deck(kExportedUuid, ""),
  };
  for (const DeckRecord& record : refused) {
    EXPECT_EQ(export_entry_name(record), std::nullopt)
        << record.deck_uuid << " " << record.revision;
  }
}

// A snapshot of one deck whose bundle holds `bytes`.
AccountSnapshotSource one_exported_deck(DeckRecord record, std::string bytes,
                                        std::string location) {
  // The reader first gets the account records, with one deck and its bundle's byte size, then one
  // bundle that hands over all of its bytes in a single slice.
  return [=](AccountSnapshotReader& reader) -> Result<Unit, SyncStoreError> {
    const AccountRecords records{record.owner_identity, {record}, {}, {}, {bytes.size()}};
    FERUNA_RETURN_IF_ERROR(reader.records(records));
    // The slice callback captures bytes by reference, so it must run inside reader.bundle, while
    // this lambda's copy is still alive.
    const SnapshotBundle bundle{location, [&](const BundleSliceSink& sink) { return sink(bytes); }};
    return reader.bundle(record, bundle);
  };
}

TEST(AccountExportArchive, RefusalsNameWhatWentWrong) {
  const testing_support::TempDir directory;
  const std::string path = (directory.path() / "export.zip").string();
  const AccountSnapshotSource failing = [](AccountSnapshotReader& reader) {
    (void)reader.records({"acct:ada@social.example", {}, {}, {}});
    return Result<Unit, SyncStoreError>(
        make_err(SyncStoreError::busy_database("the database went away")));
  };
  struct Case {
    std::string name;
    AccountSnapshotSource source;
    int flags;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"entry name", one_exported_deck(exported_deck("../x", "1"), "bundle", ""), O_RDWR,
       "deck ../x of revision 1 cannot name an archive entry"},
      {"hash", one_exported_deck(exported_deck(kExportedUuid, "1"), "bundlx", "/root/bundles/b"),
       O_RDWR,
       std::string("bundle hash mismatch for deck ") + kExportedUuid +
           ": /root/bundles/b: recorded " + bundle_hash("bundle") + ", actual " +
           bundle_hash("bundlx")},
      {"store", failing, O_RDWR, "sync server database error: the database went away"},
      {"file", one_exported_deck(exported_deck(kExportedUuid, "1"), "bundle", ""), O_RDONLY,
       "could not write export archive: " + path + ": Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one path, so O_TRUNC empties the file before each new attempt.
    const UniqueFd file(::open(path.c_str(), c.flags | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_GE(file.get(), 0);
    const auto written = write_account_export(file.get(), path, c.source);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), c.error);
  }
}

// Two decks, the second of whose bundle reads `second` on its first reading and `again`
// after; the first deck's bundle is sound.
AccountSnapshotSource two_decks(std::string second, std::string again) {
  return [=](AccountSnapshotReader& reader) -> Result<Unit, SyncStoreError> {
    DeckRecord other = exported_deck("1b4e28ba-2fa1-41d2-883f-0016d3cca427", "2");
    other.content_bundle_hash = bundle_hash("second");
    const DeckRecord first = exported_deck(kExportedUuid, "1");
    // Both recorded sizes are 6, which matches bundle and second, and the second deck's recorded
    // hash is that of second.
    const AccountRecords records{first.owner_identity, {first, other}, {}, {}, {6, 6}};
    FERUNA_RETURN_IF_ERROR(reader.records(records));
    FERUNA_RETURN_IF_ERROR(
        reader.bundle(first, {"", [](const BundleSliceSink& sink) { return sink("bundle"); }}));
    // The counter sits on the heap and is shared with the copied callback, so it counts readings
    // across calls: the first reading is checked before the length is told, and the second is the
    // one written.
    auto readings = std::make_shared<int>(0);
    return reader.bundle(other, {"", [=](const BundleSliceSink& sink) {
                                   return sink(++*readings == 1 ? second : again);
                                 }});
  };
}

// The length is told before the first byte and is the archive's; a bundle that fails its
// first check leaves nothing written, and one that changes between the two readings leaves
// the archive without its end.
TEST(AccountExportArchive, LengthComesFirstAndFailuresLeaveNoWholeArchive) {
  struct Case {
    std::string name;
    AccountSnapshotSource source;
    bool whole;
    bool written;
  };
  const std::vector<Case> cases = {
      {"sound", two_decks("second", "second"), true, true},
      {"damaged", two_decks("secont", "second"), false, false},
      {"changed", two_decks("second", "secont"), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::optional<uint64_t> told;
    const auto written = write_account_export(
        [&](std::string_view bytes) -> Result<Unit, std::string> {
          // A byte that arrives before the length callback fails the export, which proves that the
          // length comes first.
          if (!told) return make_err(std::string("bytes before the length"));
          out += bytes;
          return Unit{};
        },
        c.source,
        [&](uint64_t length) -> Result<Unit, std::string> {
          told = length;
          return Unit{};
        });
    EXPECT_EQ(written.ok(), c.whole);
    EXPECT_EQ(told.has_value(), c.written);
    if (c.whole) {
      // For a whole archive, the result's byte count, the bytes received and the told length all
      // agree.
      EXPECT_EQ(written->decks, 2u);
      EXPECT_EQ(written->bytes, out.size());
      EXPECT_EQ(*told, out.size());
      continue;
    }
    // Both failures report the same mismatch, and the empty location adds no path to the message.
    EXPECT_EQ(written.error(),
              "bundle hash mismatch for deck 1b4e28ba-2fa1-41d2-883f-0016d3cca427: "
              "recorded " +
                  bundle_hash("second") + ", actual " + bundle_hash("secont"));
    if (told) {
      // A cut archive stays shorter than its told length and never contains the archive's closing
      // record marker.
      EXPECT_LT(out.size(), *told);
      EXPECT_EQ(out.find(std::string("PK\x05\x06", 4)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace feruna
