// What only the PostgreSQL store has: several stores (as several servers) on one database,
// bundles split into chunk rows, and the schema version guard.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>
#include <vector>

#include "postgres_test_database.h"
#include "sync/bundle/derivation_version.h"
#include "sync/bundle/served_download_bundle.h"
#include "sync/model/auth_token.h"
#include "sync/postgres/pg_bundle_chunks.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_schema.h"
#include "sync/store_upload_fixture.h"

namespace feruna::testing {
namespace {

// Fixture giving each test its own new database on the shared cluster. When the PostgreSQL
// binaries are missing the test is skipped in SetUp, so no test body runs and url_ stays empty.
class PostgresStore : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_postgres_cluster().installed()) {
      // problem() carries the reason the cluster is unusable, so the skip shows why instead of
      // only that the test was skipped.
      GTEST_SKIP() << shared_postgres_cluster().problem();
    }
    // A fresh database per test means counts such as SELECT COUNT(*) FROM deck_bundle_chunks see
    // only rows written by this test.
    url_ = fresh_postgres_database();
  }

  // Opens a separate connection for each call and returns the integer in the first column of the
  // first row. A failed query records a non-fatal failure and yields -1, so the caller's EXPECT_EQ
  // fails without ending the test.
  int64_t sql_count(const std::string& sql) {
    auto db = PgConnection::connect(url_);
    EXPECT_TRUE(db.ok()) << db.error().message();
    auto found = db->exec(sql);
    EXPECT_TRUE(found.ok()) << found.error().message();
    return found.ok() ? found->integer(0, 0) : -1;
  }

  // This test's database URL. EveryEarlierSchemaFixtureKeepsEveryRow replaces it with a new
  // database for each schema version.
  std::string url_;
  // Default limits passed to every upload and login start. Tests lower single fields, such as the
  // server storage total or the login starts per hour.
  SyncLimits limits_;
};

// Two stores on one database stand for two servers. Thirty-two threads upload against the same
// expected revision, half through each store, and exactly one of them may move the deck to
// revision 2.
TEST_F(PostgresStore, ConcurrentUploadsOnTwoStoresWithOneExpectedRevisionHaveOneWinner) {
  auto first = open_postgres_store(unix_seconds_now, url_, 8);
  auto second = open_postgres_store(unix_seconds_now, url_, 8);
  // The first upload creates kDeckA at revision "1". That revision is then the expected value for
  // every racing upload.
  const std::string base = first->upload_deck(Upload{}.request(), limits_).value().revision;
  std::atomic<int> wins = 0;
  // One slot per thread, so threads never write the same element. A slot left empty marks the
  // thread whose upload won.
  std::vector<std::string> refusals(32);
  std::vector<std::thread> uploads;
  for (int i = 0; i < 32; ++i) {
    uploads.emplace_back([&, i] {
      // Even-numbered threads go through the first store and odd-numbered ones through the second,
      // so the race crosses connections and is not settled inside one store.
      SyncStore& store = i % 2 == 0 ? *first : *second;
      auto outcome = store.upload_deck(Upload{.expected = base}.request(), limits_);
      if (outcome) {
        ++wins;
      } else {
        refusals[i] = outcome.error().message();
      }
    });
  }
  // All threads must finish before wins and refusals are read, because the lambdas wrote them by
  // reference.
  for (auto& upload : uploads) upload.join();
  EXPECT_EQ(wins.load(), 1);
  int conflicts = 0;
  for (const std::string& refusal : refusals) {
    if (refusal.empty()) continue;
    // Every loser sees revision 2, the single winner's revision. A loser that saw 1 would mean two
    // uploads both passed the check.
    EXPECT_EQ(refusal, "remote revision conflict: expected 1, found 2");
    ++conflicts;
  }
  // 31 is the 32 threads minus the one winner.
  EXPECT_EQ(conflicts, 31);
  // Reading through the second store shows the winning revision is visible from either store,
  // whichever one wrote it.
  EXPECT_EQ(second->list_owner_decks(kAlice)->front().revision, "2");
}

// A content bundle (or with `study_history` a study-history one) of one incompressible audio
// file of `audio_bytes`.
std::string bundle_with_audio(size_t audio_bytes, bool study_history = false) {
  // The data starts with "ID3" and is then filled with pseudo-random bytes until it is exactly
  // audio_bytes long.
  std::string audio = "ID3";
  // A fixed seed gives the same bytes on every run. The three shift-and-xor steps below form an
  // xorshift generator, whose output a zip archive cannot shrink.
  uint64_t state = 88172645463325252u;
  while (audio.size() < audio_bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    // Only the top byte of each new state is appended, one byte per step.
    audio += static_cast<char>(state >> 56);
  }
  // A deck description, its folder entry and the audio file. The zip headers make the archive
  // somewhat larger than audio_bytes, which the callers' size thresholds rely on.
  std::vector<std::pair<std::string, std::string>> entries = {
      {"Big.feruna-deck", "deck_version=2\ntitle=Big\n:::\n"}, {"Big/", ""}, {"Big/a.mp3", audio}};
  // The extra reviews entry is what makes this a study-history bundle rather than a content one.
  if (study_history) entries.push_back({"Big.reviews.sqlite3", "reviews"});
  return make_zip(entries);
}

// The process's descriptors of files without a name in the temporary directory.
std::vector<std::string> unnamed_temporary_files() {
  // The trailing slash keeps a sibling directory whose name merely starts with the same text from
  // matching.
  const std::string directory = std::filesystem::temp_directory_path().string() + "/";
  std::vector<std::string> found;
  // On Linux each entry of /proc/self/fd is a symbolic link to the path of one of this process's
  // open files.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    // The error_code overload turns a descriptor that closed between listing and reading into an
    // error instead of an exception; such entries are skipped.
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // Linux appends " (deleted)" to the link target of a file that was unlinked while still open.
    // This finds the unnamed temporary copies a store may hold.
    if (!error && target.starts_with(directory) && target.ends_with(" (deleted)")) {
      found.push_back(target);
    }
  }
  return found;
}

// Covers a bundle spread over many chunk rows, how many rows it takes, and the removal of those
// rows on replacement and on deck deletion.
TEST_F(PostgresStore, BundlesOfManyRowsRoundTripAndGoWithTheirDeck) {
  // Incompressible bytes, so that the archive needs more than three statements of rows.
  const std::string bundle =
      bundle_with_audio(3 * kBundleRowBytes * kBundleRowsPerStatement + 12345);
  // Zip overhead only adds bytes, and this assertion guards the premise that the archive exceeds
  // three statements' worth of rows.
  ASSERT_GT(bundle.size(), 3 * kBundleRowBytes * kBundleRowsPerStatement);
  auto writer = open_postgres_store(unix_seconds_now, url_);
  // A second store reads what the first one stored, as another server on the same database would.
  auto reader = open_postgres_store(unix_seconds_now, url_);
  auto uploaded = writer->upload_deck(Upload{.content = &bundle}.request(), limits_);
  ASSERT_TRUE(uploaded.ok()) << uploaded.error().message();
  // One row per kBundleRowBytes, with the last row partial: a ceiling division. For example, a
  // 2500-byte bundle with 1000-byte rows gives (2500 + 999) / 1000 = 3 rows.
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM deck_bundle_chunks"),
            static_cast<int64_t>((bundle.size() + kBundleRowBytes - 1) / kBundleRowBytes));
  auto downloaded = reader->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
  EXPECT_EQ(downloaded->bundle.read_bytes().value(), bundle);
  // The quota reports the bundle's byte length, not the number or size of its rows.
  EXPECT_EQ(reader->quota_status(std::string(kAlice), limits_)->owner_storage_bytes, bundle.size());

  // A smaller bundle replaces every row of the larger one.
  ASSERT_TRUE(writer->upload_deck(Upload{.expected = "1"}.request(), limits_).ok());
  // The default upload's bundle fits in one row, so every leftover row of the large bundle must
  // have been removed.
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM deck_bundle_chunks"), 1);
  ASSERT_TRUE(reader->delete_deck(kDeckA, kAlice).ok());
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM deck_bundles"), 0);
  // Deleting the deck leaves neither the bundle's metadata row nor any of its chunks.
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM deck_bundle_chunks"), 0);
}

// Small bundles are checked in memory, larger ones while they are copied to a file, which
// then goes away.
TEST_F(PostgresStore, EditedBundleRowsFailTheDownloadForEverybody) {
  // One byte over a statement's worth of rows, so this bundle takes the path that copies it to a
  // file.
  const std::string large = bundle_with_audio(kBundleRowBytes * kBundleRowsPerStatement + 1);
  auto store = open_postgres_store(unix_seconds_now, url_);
  auto db = PgConnection::connect(url_);
  ASSERT_TRUE(db.ok());
  // The small shared test bundle first, then the large one. Each is damaged in its last row and
  // downloaded in both scopes.
  for (const std::string* content : {&test_bundles().content, &large}) {
    SCOPED_TRACE(content == &large ? "large" : "small");
    // Emptying decks lets each pass upload kDeckA as a new deck.
    ASSERT_TRUE(db->exec("DELETE FROM decks").ok());
    ASSERT_TRUE(store->upload_deck(Upload{.content = content}.request(), limits_).ok());
    // The last row, so that a large bundle fails only after all of it was copied.
    ASSERT_TRUE(db->exec("UPDATE deck_bundle_chunks SET bytes = overlay(bytes placing "
                         "'\\x00'::bytea from 40 for 1) WHERE chunk_index = "
                         "(SELECT max(chunk_index) FROM deck_bundle_chunks)")
                    .ok());
    // The owner's download and the shared download must both detect the damage.
    for (DownloadScope scope : {DownloadScope::Owner, DownloadScope::Shared}) {
      auto downloaded = store->download_deck(kDeckA, scope, std::string(kAlice));
      ASSERT_FALSE(downloaded.ok());
      // A hash mismatch is reported as an Input error, unlike the InvalidMetadata errors for
      // inconsistent rows in DamagedRowsFailTheDownloadOfSmallAndLargeBundlesAlike.
      EXPECT_EQ(downloaded.error().kind(), SyncStoreError::Kind::Input);
      EXPECT_TRUE(downloaded.error().message().starts_with("sync bundle hash mismatch: "))
          << downloaded.error().message();
    }
    // Even after a failed large download, no unnamed temporary file is left open.
    EXPECT_EQ(unnamed_temporary_files(), std::vector<std::string>());
  }
}

// A bundle larger than one statement's rows is copied to a file without a name and sent
// from it; a content-only download of a study-history one is derived from that file. Smaller
// ones are served from memory as they were read with their row.
TEST_F(PostgresStore, LargeBundlesAreServedFromATemporaryFileAndSmallOnesFromMemory) {
  // Twice a statement's rows, so both large bundles take the file path. The odd extra bytes make
  // their sizes differ.
  const std::string large_content =
      bundle_with_audio(2 * kBundleRowBytes * kBundleRowsPerStatement + 77);
  const std::string large_study =
      bundle_with_audio(2 * kBundleRowBytes * kBundleRowsPerStatement + 99, true);
  const std::string& small_study = test_bundles().study_history;
  // Each case gives what is stored, the scope asked for, what must be served and whether it comes
  // from a file. The fourth case stores a large study-history bundle, yet its shared download is a
  // content-only derivation served from memory.
  const struct {
    const std::string* study_history;
    const std::string* content;
    DownloadScope scope;
    const std::string* served;  // nullptr: the content-only derivation of study_history
    bool from_file;
  } cases[] = {
      {nullptr, &large_content, DownloadScope::Owner, &large_content, true},
      {nullptr, &large_content, DownloadScope::Shared, &large_content, true},
      {&large_study, nullptr, DownloadScope::Owner, &large_study, true},
      {&large_study, nullptr, DownloadScope::Shared, nullptr, false},
      {nullptr, &test_bundles().content, DownloadScope::Shared, &test_bundles().content, false},
      {&small_study, nullptr, DownloadScope::Owner, &small_study, false},
      {&small_study, nullptr, DownloadScope::Shared, nullptr, false},
  };
  auto store = open_postgres_store(unix_seconds_now, url_);
  auto db = PgConnection::connect(url_);
  ASSERT_TRUE(db.ok());
  for (const auto& c : cases) {
    // The bundle actually stored: the study-history one when present, otherwise the content one.
    const std::string& kept = c.study_history ? *c.study_history : *c.content;
    // The trace names the stored size and the owner scope, which is enough to tell the seven cases
    // apart.
    SCOPED_TRACE(std::to_string(kept.size()) + (c.scope == DownloadScope::Owner ? " owner" : ""));
    ASSERT_TRUE(db->exec("DELETE FROM decks").ok());
    ASSERT_TRUE(
        store
            ->upload_deck(Upload{.content = c.content, .study_history = c.study_history}.request(),
                          limits_)
            .ok());
    auto downloaded = store->download_deck(kDeckA, c.scope, std::string(kAlice));
    ASSERT_TRUE(downloaded.ok()) << downloaded.error().message();
    // When served is null, the expected bytes are the content-only bundle derived here from the
    // stored study-history bundle.
    const std::string expected =
        c.served ? *c.served : derive_content_only_bundle(std::string_view(kept)).value().bytes();
    EXPECT_EQ(downloaded->bundle.hash(), bundle_hash(expected));
    EXPECT_EQ(downloaded->bundle.length(), expected.size());
    // Hash, length and bytes are checked separately, so announcing the right metadata with the
    // wrong body would still fail.
    EXPECT_TRUE(downloaded->bundle.read_bytes().value() == expected);
    // take_body moves the body out of the bundle. It holds either a BundleFile or in-memory bytes,
    // and the variant's alternative tells which path served it.
    auto body = std::move(downloaded->bundle).take_body();
    ASSERT_EQ(std::holds_alternative<BundleFile>(body), c.from_file);
    if (c.from_file) {
      // While the body is held, exactly one unnamed temporary file is open: the copy being served.
      EXPECT_EQ(unnamed_temporary_files().size(), 1u);
      // Overwriting the variant with an empty string destroys the BundleFile. The check below
      // requires that this closes its descriptor.
      body = std::string();
    }
    // Holds for every case, the in-memory ones included.
    EXPECT_EQ(unnamed_temporary_files(), std::vector<std::string>());
  }
}

// A copy that cannot be written is the store's Io failure and leaves no descriptor open;
// small bundles, which need no file, are still served.
TEST_F(PostgresStore, ATemporaryFileThatCannotBeWrittenFailsOnlyLargeDownloads) {
  // The size is exactly twice a statement's rows, so the half-size file limit set below is reached
  // partway through the copy.
  const std::string large = bundle_with_audio(2 * kBundleRowBytes * kBundleRowsPerStatement);
  auto store = open_postgres_store(unix_seconds_now, url_);
  ASSERT_TRUE(store->upload_deck(Upload{.content = &large}.request(), limits_).ok());
  // kDeckB gets the default small bundle, which needs no file.
  ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB}.request(), limits_).ok());
  // Files stop growing at half the bundle; the signal such a write raises is ignored.
  rlimit before{};
  // The current limit is saved so it can be restored exactly.
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // The default action for SIGXFSZ ends the process. Ignoring it makes the oversized write fail
  // with "File too large" instead.
  const auto previous_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = before;
  // For example, a 2,000,000-byte bundle would stop its copy at 1,000,000 bytes.
  limited.rlim_cur = large.size() / 2;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  auto refused = store->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  // Both downloads happen under the limit. The limit and the handler are restored before any
  // ASSERT, because a failing ASSERT would return early and leave them in place for later tests.
  auto small = store->download_deck(kDeckB, DownloadScope::Owner, std::string(kAlice));
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
  std::signal(SIGXFSZ, previous_handler);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind(), SyncStoreError::Kind::Io);
  // The message names the temporary directory and ends with the system's text for the failed
  // write.
  EXPECT_EQ(refused.error().message(), "could not write sync server temporary bundle file: " +
                                           std::filesystem::temp_directory_path().string() +
                                           ": File too large");
  // The copy whose write failed was closed, not left open.
  EXPECT_EQ(unnamed_temporary_files(), std::vector<std::string>());
  // The small deck is still served under the file size limit because it is never written to a
  // file.
  ASSERT_TRUE(small.ok()) << small.error().message();
  EXPECT_EQ(small->bundle.read_bytes().value(), test_bundles().content);
}

// A bundle that fits one statement is read with its row in that statement, a larger one in a
// transaction: damaged rows fail both alike, in the same order of checks.
TEST_F(PostgresStore, DamagedRowsFailTheDownloadOfSmallAndLargeBundlesAlike) {
  // Just over one statement's rows, so this bundle is read in a transaction.
  const std::string large = bundle_with_audio(kBundleRowBytes * kBundleRowsPerStatement + 1);
  struct Case {
    std::string edit;
    std::string message;  // "{uuid}" stands for the deck's UUID
  };
  // Each edit damages the stored rows in a different way. Deleting the first chunk and changing
  // byte_count in either direction all give the same "incomplete" message.
  const Case cases[] = {
      {"UPDATE decks SET revision = -1", "stored revision must be positive"},
      {"UPDATE decks SET deck_card_count = -5", "deck_card_count must be a non-negative integer"},
      {"DELETE FROM deck_bundles", "stored bundle of {uuid} is missing"},
      {"DELETE FROM deck_bundle_chunks WHERE chunk_index = 0",
       "stored bundle of {uuid} is incomplete"},
      {"UPDATE deck_bundles SET byte_count = byte_count + 1",
       "stored bundle of {uuid} is incomplete"},
      {"UPDATE deck_bundles SET byte_count = byte_count - 1",
       "stored bundle of {uuid} is incomplete"},
  };
  auto store = open_postgres_store(unix_seconds_now, url_);
  auto db = PgConnection::connect(url_);
  ASSERT_TRUE(db.ok()) << db.error().message();
  for (const std::string* content : {&test_bundles().content, &large}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.edit + (content == &large ? " (large)" : " (small)"));
      // A new deck for each edit, so edits never accumulate.
      ASSERT_TRUE(db->exec("DELETE FROM decks").ok());
      ASSERT_TRUE(store->upload_deck(Upload{.content = content}.request(), limits_).ok());
      ASSERT_TRUE(db->exec(c.edit).ok());
      auto downloaded = store->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
      ASSERT_FALSE(downloaded.ok());
      // Inconsistent rows are InvalidMetadata, not the Input kind used for a hash mismatch.
      EXPECT_EQ(downloaded.error().kind(), SyncStoreError::Kind::InvalidMetadata);
      std::string message = c.message;
      // Six is the length of "{uuid}", so only the placeholder is replaced by kDeckA.
      if (auto at = message.find("{uuid}"); at != std::string::npos) message.replace(at, 6, kDeckA);
      EXPECT_EQ(downloaded.error().text(), message);
    }
  }
}

// Uploads alternate between a bundle read in one statement and one read in a transaction;
// every download racing them gets one revision's row with that revision's bundle.
TEST_F(PostgresStore, DownloadsRacingReplacementsServeOneWholeRevision) {
  // A large bundle for even revisions, the small test bundle for odd ones.
  const std::string large = bundle_with_audio(kBundleRowBytes * kBundleRowsPerStatement + 1);
  const std::string& small = test_bundles().content;
  auto writer = open_postgres_store(unix_seconds_now, url_);
  auto reader = open_postgres_store(unix_seconds_now, url_);
  // Revision 1 is small, which matches the parity rule checked below.
  ASSERT_TRUE(writer->upload_deck(Upload{.content = &small}.request(), limits_).ok());
  std::atomic<bool> done = false;
  std::thread uploads([&] {
    // Revisions 2 to 13 in order. Each upload expects the previous revision, so every one must
    // succeed and the parity stays predictable.
    for (int revision = 2; revision <= 13; ++revision) {
      const Upload upload{.expected = std::to_string(revision - 1),
                          .content = revision % 2 == 0 ? &large : &small};
      EXPECT_TRUE(writer->upload_deck(upload.request(), limits_).ok()) << revision;
    }
    // Set only after the last upload, which ends the download loop.
    done = true;
  });
  int downloads = 0;
  // At least one download happens even if every upload finishes before the loop starts.
  while (!done || downloads == 0) {
    auto downloaded = reader->download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
    // Stops at the first failed download instead of reporting the same failure again on every
    // pass.
    if (!downloaded.ok()) {
      ADD_FAILURE() << downloaded.error().message();
      break;
    }
    // The revision's parity says which bundle it must carry. Any download mixing a row of one
    // revision with bytes of another fails the check below.
    const bool even = std::stoi(downloaded->revision) % 2 == 0;
    EXPECT_TRUE(downloaded->bundle.read_bytes().value() == (even ? large : small))
        << "revision " << downloaded->revision;
    ++downloads;
  }
  uploads.join();
}

// The owner's download in one statement serves only what lookup_session and download_deck
// would serve; everything else is left to them.
TEST_F(PostgresStore, AnOwnersDownloadAtOnceServesOnlyTheSessionOwnersSmallDecks) {
  constexpr const char* kLargeDeck = "2a0e6b1c-7f3d-4e5a-9b4c-9d8f7e6a5b43";
  constexpr const char* kMissingDeck = "3b1f7c2d-8a4e-4f6b-8c5d-ae9f8a7b6c54";
  const std::string large = bundle_with_audio(kBundleRowBytes * kBundleRowsPerStatement + 1);
  // The store's clock reads this variable by reference, so the test moves time by assigning to it.
  int64_t now = 1000;
  auto store = open_postgres_store([&now] { return now; }, url_);
  const std::string alice = store->create_session(kAlice, std::nullopt)->bearer_token;
  const std::string bob = store->create_session(kBob, std::nullopt)->bearer_token;
  // The default upload creates kDeckA for Alice, here as private, and the cases below show it is
  // still served to its owner.
  ASSERT_TRUE(
      store->upload_deck(Upload{.visibility = DeckVisibility::Private}.request(), limits_).ok());
  // Bob's deck, used to check that Alice's token cannot fetch it.
  ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB, .owner = kBob}.request(), limits_).ok());
  // Alice owns this deck but it is too large for one statement, so the one-statement path declines
  // it.
  ASSERT_TRUE(
      store->upload_deck(Upload{.uuid = kLargeDeck, .content = &large}.request(), limits_).ok());
  // Only Alice's token on her own small deck is served. The wrong owner in either direction, an
  // unknown token, a missing deck and a large deck all return no value.
  const struct {
    std::string token;
    std::string deck;
    bool served;
  } cases[] = {
      {alice, kDeckA, true},        {bob, kDeckA, false},
      {alice, kDeckB, false},       {"feruna_unknown", kDeckA, false},
      {alice, kMissingDeck, false}, {alice, kLargeDeck, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.deck);
    // No value means declined, not failed: each of those cases is left to the usual lookup_session
    // and download_deck.
    auto served = store->download_own_deck_at_once(c.token, c.deck);
    ASSERT_EQ(served.has_value(), c.served);
    if (!served) continue;
    // The usual two-step path is the reference the one-statement answer must match.
    auto usual = store->download_deck(c.deck, DownloadScope::Owner, std::string(kAlice));
    ASSERT_TRUE(usual.ok()) << usual.error().message();
    EXPECT_EQ(served->bundle.read_bytes().value(), usual->bundle.read_bytes().value());
    EXPECT_EQ(served->bundle.hash(), usual->bundle.hash());
    // std::tie compares the three metadata fields at once.
    EXPECT_EQ(std::tie(served->revision, served->visibility, served->last_upload_device_name),
              std::tie(usual->revision, usual->visibility, usual->last_upload_device_name));
  }

  // The session's use is recorded as a lookup records it: a minute after the last one.
  now = 1059;
  ASSERT_TRUE(store->download_own_deck_at_once(alice, kDeckA));
  EXPECT_EQ(store->list_owner_sessions(kAlice).value()[0].last_used_at_unix_seconds, 1000);
  // At 1060, a full 60 seconds later, the use is recorded and the last use becomes 1060.
  now = 1060;
  ASSERT_TRUE(store->download_own_deck_at_once(alice, kDeckA));
  EXPECT_EQ(store->list_owner_sessions(kAlice).value()[0].last_used_at_unix_seconds, 1060);
}

// The owner's listing in one statement gives what lookup_session and list_owner_decks give,
// an owner without decks included; an unknown token is left to them.
TEST_F(PostgresStore, AnOwnersListingAtOnceListsTheSessionOwnersDecks) {
  // Carol gets a session but no decks, which covers the empty listing.
  constexpr const char* kCarol = "acct:carol@example.org";
  constexpr const char* kDeckC = "4c2a8d3e-9b5f-4a7c-8d6e-bfa09b8c7d65";
  int64_t now = 1000;
  auto store = open_postgres_store([&now] { return now; }, url_);
  const std::string alice = store->create_session(kAlice, std::nullopt)->bearer_token;
  const std::string carol = store->create_session(kCarol, std::nullopt)->bearer_token;
  ASSERT_TRUE(
      store->upload_deck(Upload{.visibility = DeckVisibility::Private}.request(), limits_).ok());
  // A second deck for Alice, so her listing has more than one entry.
  ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckC}.request(), limits_).ok());
  // Bob's deck, which must not appear in Alice's listing.
  ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB, .owner = kBob}.request(), limits_).ok());
  const struct {
    std::string token;
    std::string owner;
  } cases[] = {{alice, kAlice}, {carol, kCarol}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.owner);
    auto listed = store->list_own_decks_at_once(c.token);
    ASSERT_TRUE(listed);
    auto usual = store->list_owner_decks(c.owner);
    ASSERT_TRUE(usual.ok()) << usual.error().message();
    // For Carol both listings are empty and must still compare equal.
    EXPECT_EQ(*listed, *usual);
  }
  // Alice's kDeckA and kDeckC; Bob's kDeckB is excluded.
  EXPECT_EQ(store->list_own_decks_at_once(alice)->size(), 2u);
  // An unknown token gives no value rather than an empty list, so the caller can fall back to the
  // usual path.
  EXPECT_FALSE(store->list_own_decks_at_once("feruna_unknown"));

  // The session's use is recorded as a lookup records it: a minute after the last one.
  now = 1059;
  ASSERT_TRUE(store->list_own_decks_at_once(alice));
  EXPECT_EQ(store->list_owner_sessions(kAlice).value()[0].last_used_at_unix_seconds, 1000);
  now = 1060;
  ASSERT_TRUE(store->list_own_decks_at_once(alice));
  EXPECT_EQ(store->list_owner_sessions(kAlice).value()[0].last_used_at_unix_seconds, 1060);
}

// The one-statement reads are prepared once per connection; what happens to the database
// underneath them (another server's migration adding columns, an index rebuilt, every
// connection closed by the server) changes none of their answers.
TEST_F(PostgresStore, OneStatementReadsKeepTheirAnswersWhenTheDatabaseChangesUnderneath) {
  // Only the last change closes connections. It ends every other backend on this database, the
  // store's connections included.
  const struct {
    const char* sql;
    bool ends_connections;
  } changes[] = {
      {"ALTER TABLE decks ADD COLUMN later_column text; "
       "ALTER TABLE auth_sessions ADD COLUMN later_column text; "
       "ALTER TABLE deck_bundles ADD COLUMN later_column text; "
       "ALTER TABLE deck_bundle_chunks ADD COLUMN later_column text",
       false},
      {"REINDEX TABLE deck_bundle_chunks; REINDEX TABLE decks", false},
      {"SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
       "WHERE datname = current_database() AND pid <> pg_backend_pid()",
       true},
  };
  auto store = open_postgres_store(unix_seconds_now, url_);
  const std::string alice = store->create_session(kAlice, std::nullopt)->bearer_token;
  ASSERT_TRUE(store->upload_deck(Upload{}.request(), limits_).ok());
  // Folds the own download, the shared download and the own listing into one string. Any failure
  // yields an empty string, which cannot equal the non-empty result taken before the changes.
  auto answers = [&] {
    auto own = store->download_own_deck_at_once(alice, kDeckA);
    auto shared = store->download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
    auto listed = store->list_own_decks_at_once(alice);
    EXPECT_TRUE(own && shared.ok() && listed);
    if (!own || !shared.ok() || !listed) return std::string();
    return own->bundle.read_bytes().value() + "|" + own->revision + "|" +
           shared->bundle.read_bytes().value() + "|" + listed->at(0).deck_uuid;
  };
  const std::string before = answers();
  // An empty result here would make every later comparison pass trivially.
  ASSERT_FALSE(before.empty());
  auto db = PgConnection::connect(url_);
  ASSERT_TRUE(db.ok()) << db.error().message();
  for (const auto& change : changes) {
    SCOPED_TRACE(change.sql);
    ASSERT_TRUE(db->exec_script(change.sql).ok());
    // Waits until only two client backends remain: db and the connection sql_count itself opens.
    // That means the terminated store connections are really gone before answers() runs.
    while (change.ends_connections &&
           sql_count("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                     "AND backend_type = 'client backend'") > 2) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After each change, with columns added, indexes rebuilt or connections closed, the store must
    // give the same bytes, revision and listing.
    EXPECT_EQ(answers(), before);
  }
}

TEST_F(PostgresStore, ServerStorageQuotaCountsStoredBundlesOfEveryOwner) {
  auto store = open_postgres_store(unix_seconds_now, url_);
  const uint64_t size = test_bundles().content.size();
  // Room for exactly two bundles of the test size across all owners.
  limits_.max_storage_bytes_total = 2 * size;
  ASSERT_TRUE(store->upload_deck(Upload{}.request(), limits_).ok());
  // Bob's bundle counts toward the server total together with Alice's.
  ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB, .owner = kBob}.request(), limits_).ok());
  // The replacement is counted as adding its size: 2 × size stored plus size new gives 3 × size,
  // over the 2 × size limit.
  auto refused = store->upload_deck(Upload{.expected = "1"}.request(), limits_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "sync upload quota exceeded: server storage would be " +
                                           std::to_string(3 * size) + " bytes, limit is " +
                                           std::to_string(2 * size) + " bytes");
}

TEST_F(PostgresStore, LoginStartsAreCountedAcrossStores) {
  auto first = open_postgres_store(unix_seconds_now, url_);
  auto second = open_postgres_store(unix_seconds_now, url_);
  // Three starts per client per hour.
  limits_.max_oauth_starts_per_client_per_hour = 3;
  // Three starts alternate between the stores, so a count kept inside each store would allow more.
  for (int i = 0; i < 3; ++i) {
    SyncStore& store = i % 2 == 0 ? *first : *second;
    ASSERT_TRUE(store.record_login_start("https://a.example/", "client", limits_).ok());
  }
  // The fourth start is refused even through the second store, which recorded only one of the
  // three, so the count lives in the database.
  auto refused = second->record_login_start("https://a.example/", "client", limits_);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(),
            "sync OAuth login is temporarily limited: too many login starts for this client; try "
            "again later");
}

// Six stores open at once on an empty database. All of them must succeed, and the schema version
// table must end with a single row.
TEST_F(PostgresStore, StoresOpeningTogetherCreateTheSchemaOnce) {
  std::vector<std::thread> openers;
  std::atomic<int> opened = 0;
  for (int i = 0; i < 6; ++i) {
    openers.emplace_back([&] {
      if (PostgresSyncStore::open(url_, 1)) ++opened;
    });
  }
  for (auto& opener : openers) opener.join();
  EXPECT_EQ(opened.load(), 6);
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM feruna_schema_version"), 1);
  EXPECT_EQ(sql_count("SELECT version FROM feruna_schema_version"), kPostgresSchemaVersion);
}

// A database of schema version 1 (the previous release: pending logins without a browser
// nonce digest) gains the column and keeps its rows; its logins belong to no browser.
TEST_F(PostgresStore, Version1DatabaseGainsTheBrowserNonceDigest) {
  {
    // The schema is created at the current version first, then aged back to version 1 below.
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ASSERT_TRUE(migrate_postgres_schema(*db).ok());
    // Drops the digest column, sets the version to 1 and adds a pending login as a version-1
    // database would hold it.
    const auto aged = db->exec_script(
        "ALTER TABLE oauth_pending_logins DROP COLUMN browser_nonce_digest;"
        "UPDATE feruna_schema_version SET version = 1;"
        "INSERT INTO oauth_pending_logins (login_token, instance_url, client_id, client_secret, "
        "redirect_uri, created_at_unix_seconds) VALUES ('t1', 'https://social.example/', 'id', "
        "'secret', 'https://sync.example/auth/fedi/delete/callback', " +
        std::to_string(unix_seconds_now()) + ");");
    ASSERT_TRUE(aged.ok()) << aged.error().message();
  }
  // Opening the store migrates the database, adding the column back and keeping the row.
  auto store = open_postgres_store(unix_seconds_now, url_, 1);
  EXPECT_EQ(sql_count("SELECT version FROM feruna_schema_version"), kPostgresSchemaVersion);
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM oauth_pending_logins WHERE login_token = 't1' AND "
                      "browser_nonce_digest IS NULL"),
            1);
  // A login without a digest belongs to no browser, so taking it with any digest finds nothing.
  EXPECT_EQ(store->take_pending_login("t1", "sha256:any").value(), std::nullopt);
  // The failed take leaves the old row in place rather than consuming it.
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM oauth_pending_logins"), 1);
  // A login started after the migration is bound to its digest and can be taken with that same
  // digest.
  const PendingLogin bound =
      store
          ->start_pending_login({"https://social.example/", "id", "secret", "https://sync.example/",
                                 "acct:ada@social.example", "sha256:mine"},
                                limits_)
          .value();
  EXPECT_EQ(store->take_pending_login(bound.login_token, "sha256:mine").value(), bound);
}

// A database of schema version 2 (the previous release: no derivation_version) keeps its
// rows; its study-history rows count as engine 1 and are re-derived when a store opens,
// while a content deck's row, whose hash is that of its own bytes, stays as it was.
TEST_F(PostgresStore, Version2DatabaseKeepsItsRowsAndRederivesOtherEnginesHashes) {
  const std::string content_hash = bundle_hash(test_bundles().content);
  std::string derived_hash;
  {
    // This store writes kDeckA from a study-history bundle and kDeckB from the default content
    // bundle. It is closed at the end of the block.
    auto store = open_postgres_store(unix_seconds_now, url_, 1);
    ASSERT_TRUE(
        store
            ->upload_deck(Upload{.content = nullptr, .study_history = &test_bundles().study_history}
                              .request(),
                          limits_)
            .ok());
    ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB}.request(), limits_).ok());
    // kDeckA's content hash is that of the bundle derived from its study history, which the
    // reopened store must reproduce.
    derived_hash = store->get_public_deck(kDeckA)->content_bundle_hash;
  }
  {
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // Drops derivation_version, sets the version to 2 and overwrites the study-history deck's hash
    // with a marker, so that re-derivation is visible.
    const auto aged = db->exec_script(
        "ALTER TABLE decks DROP COLUMN derivation_version;"
        "UPDATE feruna_schema_version SET version = 2;"
        "UPDATE decks SET content_bundle_hash = 'sha256:other-engine' "
        "WHERE study_history_bundle_hash IS NOT NULL;");
    ASSERT_TRUE(aged.ok()) << aged.error().message();
  }
  auto store = open_postgres_store(unix_seconds_now, url_, 1);
  EXPECT_EQ(sql_count("SELECT version FROM feruna_schema_version"), kPostgresSchemaVersion);
  EXPECT_EQ(sql_count("SELECT COUNT(*) FROM decks"), 2);
  // Opening re-derived kDeckA and replaced the marker with the derived hash.
  EXPECT_EQ(store->get_public_deck(kDeckA)->content_bundle_hash, derived_hash);
  // kDeckB has no study history, so its hash is left as it was.
  EXPECT_EQ(store->get_public_deck(kDeckB)->content_bundle_hash, content_hash);
  // The re-derived row is stamped with the current derivation version, while the content row keeps
  // version 1.
  EXPECT_EQ(sql_count("SELECT derivation_version FROM decks WHERE deck_uuid = '" +
                      std::string(kDeckA) + "'"),
            kDerivationVersion);
  EXPECT_EQ(sql_count("SELECT derivation_version FROM decks WHERE deck_uuid = '" +
                      std::string(kDeckB) + "'"),
            1);
  auto shared = store->download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  // The bytes served to everybody hash to the re-derived value, not the marker.
  EXPECT_EQ(bundle_hash(shared->bundle.read_bytes().value()), derived_hash);
}

// The single text value of a query (empty for NULL), one connection per call.
std::string sql_text(const std::string& url, const std::string& sql) {
  auto db = PgConnection::connect(url);
  EXPECT_TRUE(db.ok()) << db.error().message();
  if (!db.ok()) return "";
  auto found = db->exec(sql);
  EXPECT_TRUE(found.ok()) << found.error().message() << " in " << sql;
  // optional_text gives no value for NULL, which becomes "".
  return found.ok() ? found->optional_text(0, 0).value_or("") : "";
}

// A database of schema version 6 (the previous release: no content lengths) has every row's
// length recorded when stores open on it together, each row by one of them only, and a
// shared download announces and sends what it did before; a later opening finds no row.
TEST_F(PostgresStore, Version6DatabaseGetsEveryContentLengthOnceAsStoresOpenTogether) {
  // One string of uuid=length pairs ordered by uuid, with 'none' for a NULL length, so a single
  // comparison covers every deck.
  const std::string lengths =
      "SELECT string_agg(deck_uuid || '=' || "
      "COALESCE(content_bundle_length::text, 'none'), ',' "
      "ORDER BY deck_uuid) FROM decks";
  std::string recorded;
  std::string derived;
  {
    auto store = open_postgres_store(unix_seconds_now, url_, 1);
    ASSERT_TRUE(
        store
            ->upload_deck(Upload{.content = nullptr, .study_history = &test_bundles().study_history}
                              .request(),
                          limits_)
            .ok());
    ASSERT_TRUE(store->upload_deck(Upload{.uuid = kDeckB}.request(), limits_).ok());
    derived = store->download_deck(kDeckA, DownloadScope::Shared, std::nullopt)
                  ->bundle.read_bytes()
                  .value();
    // Recorded while the column still exists, as the reference for after the migration.
    recorded = sql_text(url_, lengths);
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // Removing the column and setting the version to 6 makes the database look like a version-6
    // one.
    ASSERT_TRUE(db->exec_script("ALTER TABLE decks DROP COLUMN content_bundle_length;"
                                "UPDATE feruna_schema_version SET version = 6;")
                    .ok());
  }
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> openers;
  std::atomic<int> opened = 0;
  // Four stores open together on the aged database; each one migrates or waits, and all must
  // succeed.
  for (int i = 0; i < 4; ++i) {
    openers.emplace_back([&] {
      if (PostgresSyncStore::open(url_, 1)) ++opened;
    });
  }
  for (auto& opener : openers) opener.join();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(opened.load(), 4);
  // Every deck gets back exactly the length it had before.
  EXPECT_EQ(sql_text(url_, lengths), recorded);
  // Each opener that recorded lengths logs how many decks it did. The counts are added across all
  // log lines.
  const std::regex finished("recorded content lengths of (\\d+) decks");
  int recorded_rows = 0;
  for (auto line = std::sregex_iterator(log.begin(), log.end(), finished);
       line != std::sregex_iterator(); ++line) {
    recorded_rows += std::stoi((*line)[1]);
  }
  // Two decks in total. If a row were recorded by two openers the sum would exceed 2, and a row
  // recorded by none would give less.
  EXPECT_EQ(recorded_rows, 2) << log;

  ::testing::internal::CaptureStderr();
  auto store = open_postgres_store(unix_seconds_now, url_, 1);
  // With no length left missing, a later opening logs nothing.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  auto shared = store->download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  // The shared download announces the same hash and sends the same bytes as before the aging.
  EXPECT_EQ(shared->bundle.hash(), bundle_hash(derived));
  EXPECT_EQ(shared->bundle.read_bytes().value(), derived);
}

// A fixture of every earlier layout, as SQL text (tests/data/schema), loaded into two
// databases; only one is migrated. Every row of every table, bundle chunks included, reads
// the same in both, and the added columns hold their defaults.
TEST_F(PostgresStore, EveryEarlierSchemaFixtureKeepsEveryRow) {
  // Every version before the current one, each from its own fixture file.
  for (int version = 1; version < kPostgresSchemaVersion; ++version) {
    SCOPED_TRACE("schema version " + std::to_string(version));
    std::ifstream in(FERUNA_TESTDATA_DIR "/schema/postgres-v" + std::to_string(version) + ".sql");
    std::stringstream fixture;
    fixture << in.rdbuf();
    // A second database that keeps the unmigrated layout, as the reference the migrated one is
    // compared against.
    const std::string before = fresh_postgres_database();
    for (const std::string& url : {before, url_}) {
      // The same fixture is loaded into both databases.
      auto loaded = PgConnection::connect(url).value().exec_script(fixture.str());
      ASSERT_TRUE(loaded.ok()) << loaded.error().message();
    }
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ::testing::internal::CaptureStderr();
    // Only url_ is migrated, and the log must report exactly the step from this version to the
    // current one.
    ASSERT_TRUE(migrate_postgres_schema(*db).ok());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "migrated the PostgreSQL database from schema version " + std::to_string(version) +
                  " to " + std::to_string(kPostgresSchemaVersion) + "\n");
    // Followed by a quoted table name, this gives that table's columns in the unmigrated layout.
    // Selecting only those columns ignores the ones the migration added.
    const std::string columns_of =
        "SELECT string_agg(column_name, ', ' ORDER BY ordinal_position) FROM "
        "information_schema.columns WHERE table_schema = 'public' AND table_name = ";
    // Tables are listed from the unmigrated database, so tables the migration added are not
    // compared.
    const std::string tables =
        sql_text(before,
                 "SELECT string_agg(table_name, ' ' ORDER BY table_name) FROM "
                 "information_schema.tables WHERE table_schema = 'public' AND "
                 "table_name <> 'feruna_schema_version'");
    std::istringstream names(tables);
    for (std::string table; names >> table;) {
      // Each row as its text form, sorted and joined by newlines, so row order on disk does not
      // matter.
      const std::string rows = "SELECT string_agg(t::text, E'\\n' ORDER BY t::text) FROM (SELECT " +
                               sql_text(before, columns_of + "'" + table + "'") + " FROM " + table +
                               ") t";
      const std::string expected = sql_text(before, rows);
      // Each fixture table must hold rows, otherwise its comparison would prove nothing.
      EXPECT_FALSE(expected.empty()) << table;
      EXPECT_EQ(sql_text(url_, rows), expected) << table;
    }
    // Layouts before version 3 had no derivation_version, and every migrated row gets 1.
    if (version < 3) {
      EXPECT_EQ(sql_text(url_,
                         "SELECT string_agg(DISTINCT quote_nullable(derivation_version), ',') "
                         "FROM decks"),
                "'1'");
    }
    // No earlier row recorded its content length: a shared download counts it.
    EXPECT_EQ(sql_text(url_,
                       "SELECT string_agg(DISTINCT quote_nullable(content_bundle_length), ',') "
                       "FROM decks"),
              "NULL");
    // The running total starts as the sum of the bundles already stored.
    EXPECT_EQ(sql_text(url_, "SELECT byte_count FROM deck_bundle_totals"),
              sql_text(before, "SELECT SUM(byte_count) FROM deck_bundles"));
    // The kept row counts start as the tables' own.
    EXPECT_EQ(sql_text(url_,
                       "SELECT string_agg(table_name || ' ' || row_count, ', ' ORDER BY "
                       "table_name) FROM table_row_counts"),
              sql_text(before,
                       "SELECT 'auth_sessions ' || (SELECT COUNT(*) FROM auth_sessions) "
                       "|| ', decks ' || (SELECT COUNT(*) FROM decks)"));
    // The fixture's login row predates browser digests and keeps NULL.
    EXPECT_EQ(sql_text(url_,
                       "SELECT string_agg(DISTINCT quote_nullable(browser_nonce_digest), "
                       "',') FROM oauth_pending_logins WHERE login_token = "
                       "'login-token-cleo-1'"),
              "NULL");
    // A new database for the next version. The reference database of this version is not reused.
    url_ = fresh_postgres_database();
  }
}

// A database of schema version 3 (the previous release: sessions without device name or last
// use, no account page sign-ins) keeps its sessions, which list with their creation as their
// last use until they are used.
TEST_F(PostgresStore, Version3DatabaseKeepsItsSessionsAndGainsTheAccountPage) {
  // Created an hour ago, far more than the minute after which a lookup records a use.
  const int64_t created = unix_seconds_now() - 3600;
  {
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    ASSERT_TRUE(migrate_postgres_schema(*db).ok());
    // Removes the account page table and both session columns, sets the version to 3 and adds a
    // session. Its bearer_token column holds the digest of "feruna_old", not the token itself.
    const auto aged = db->exec_script(
        "DROP TABLE account_page_sessions;"
        "ALTER TABLE auth_sessions DROP COLUMN device_name;"
        "ALTER TABLE auth_sessions DROP COLUMN last_used_at_unix_seconds;"
        "UPDATE feruna_schema_version SET version = 3;"
        "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds) "
        "VALUES ('" +
        token_digest("feruna_old") + "', 'acct:ada@social.example', " + std::to_string(created) +
        ");");
    ASSERT_TRUE(aged.ok()) << aged.error().message();
  }
  auto store = open_postgres_store(unix_seconds_now, url_, 1);
  EXPECT_EQ(sql_count("SELECT version FROM feruna_schema_version"), kPostgresSchemaVersion);
  // The migrated session lists with no device name and its creation time as its last use.
  const auto listed = store->list_owner_sessions("acct:ada@social.example").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].device_name, std::nullopt);
  EXPECT_EQ(listed[0].last_used_at_unix_seconds, created);
  // Lookup takes the plain token and matches it against the stored digest.
  EXPECT_EQ(store->lookup_session("feruna_old").value(), "acct:ada@social.example");
  // That lookup came more than a minute after the last use, so it was recorded.
  EXPECT_GT(
      store->list_owner_sessions("acct:ada@social.example").value()[0].last_used_at_unix_seconds,
      created);
  // The account page sign-in table exists again after the migration.
  ASSERT_TRUE(store->open_account_page("sha256:page", "acct:ada@social.example").ok());
  EXPECT_EQ(store->account_page_owner("sha256:page").value(), "acct:ada@social.example");
}

// Recording a session's use is for the account page only: when the write fails, the bearer
// still gets in, and the last use stays as it was.
TEST_F(PostgresStore, ASessionWhoseUseCannotBeRecordedStillSignsIn) {
  auto store = open_postgres_store(unix_seconds_now, url_, 1);
  const auto created = store->create_session(kAlice, std::nullopt);
  ASSERT_TRUE(created.ok()) << created.error().message();
  {
    auto db = PgConnection::connect(url_);
    ASSERT_TRUE(db.ok()) << db.error().message();
    // Sets the last use far in the past so the next lookup tries to record it. The trigger then
    // makes every update of auth_sessions raise "touch refused".
    const auto refused = db->exec_script(
        "UPDATE auth_sessions SET last_used_at_unix_seconds = 5;"
        "CREATE FUNCTION refuse_touch() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'touch refused'; END$$;"
        "CREATE TRIGGER refuse_touch BEFORE UPDATE ON auth_sessions "
        "FOR EACH ROW EXECUTE FUNCTION refuse_touch();");
    ASSERT_TRUE(refused.ok()) << refused.error().message();
  }
  ::testing::internal::CaptureStderr();
  // The lookup must still return the owner even though recording the use fails.
  const auto owner = store->lookup_session(created->bearer_token);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  EXPECT_EQ(owner.value(), kAlice);
  // The failure is only logged, with the database's own message.
  EXPECT_EQ(logged,
            "feruna-sync-server postgresql: could not record a session's use: "
            "sync server database error: touch refused\n");
  // The failed write changed nothing, so the last use stays 5.
  EXPECT_EQ(store->list_owner_sessions(kAlice).value()[0].last_used_at_unix_seconds, 5);
}

TEST_F(PostgresStore, NewerSchemaAndUnreachableDatabaseAreClearErrors) {
  // Creates the schema at the current version.
  ASSERT_TRUE(PostgresSyncStore::open(url_, 1).ok());
  // RETURNING 0 lets sql_count check that the update ran, because it reads back 0.
  ASSERT_EQ(sql_count("UPDATE feruna_schema_version SET version = version + 1 RETURNING 0"), 0);
  // A database one version ahead is refused rather than opened.
  auto newer = PostgresSyncStore::open(url_, 1);
  ASSERT_FALSE(newer.ok());
  EXPECT_EQ(newer.error().message(), "invalid sync server metadata: PostgreSQL schema version " +
                                         std::to_string(kPostgresSchemaVersion + 1) +
                                         " is newer than this server knows (" +
                                         std::to_string(kPostgresSchemaVersion) + ")");

  // The appended dbname points at a database that does not exist, so connecting fails.
  auto missing = PostgresSyncStore::open(url_ + "&dbname=no_such_database", 1);
  ASSERT_FALSE(missing.ok());
  // Only the prefix is checked, because the rest comes from PostgreSQL.
  EXPECT_TRUE(missing.error().message().starts_with(
      "sync server database error: could not connect to PostgreSQL: "))
      << missing.error().message();
}

}  // namespace
}  // namespace feruna::testing
