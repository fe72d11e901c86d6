#include "sync/sqlite/sqlite_sync_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/unique_fd.h"
#include "store_upload_fixture.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/bundle_tree/file_identity.h"
#include "sync/bundle_tree/row_bundle_file.h"
#include "sync/sync_service.h"

namespace feruna::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Runs SQL on the store's database with a connection of its own.
void raw_sql(const fs::path& root, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((root / "feruna-sync.sqlite3").c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  const int code = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  const std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(code, SQLITE_OK) << text;
}

// Every row of a query on the store's database, its columns joined by "|".
std::vector<std::string> raw_rows(const fs::path& root, const std::string& sql) {
  sqlite3* db = nullptr;
  std::vector<std::string> rows;
  EXPECT_EQ(sqlite3_open((root / "feruna-sync.sqlite3").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* statement = nullptr;
  EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr), SQLITE_OK) << sql;
  while (statement != nullptr && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      const auto* text = sqlite3_column_text(statement, column);
      row += (column > 0 ? "|" : "") +
             std::string(text ? reinterpret_cast<const char*>(text) : "NULL");
    }
    rows.push_back(std::move(row));
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return rows;
}

std::vector<std::string> directory_names(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The incarnation of a stored bundle name "content-r{revision}-{incarnation}.bundle", or
// empty when the name is not of that form.
std::string incarnation_of(const std::string& name, const std::string& revision) {
  const std::string prefix = "content-r" + revision + "-";
  auto key = bundle_file_key_of(name);
  auto parts = key ? parse_bundle_file_key(*key) : std::nullopt;
  if (!name.starts_with(prefix) || !parts || parts->revision != revision) return {};
  return std::string(parts->incarnation);
}

void age(const fs::path& path, std::chrono::seconds by) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - by);
}

class SqliteStoreTest : public ::testing::Test {
 protected:
  fs::path bundles() const { return root_.path() / "bundles"; }
  fs::path deck_dir(const char* uuid = kDeckA) const { return bundles() / uuid; }
  Result<UploadOutcome, SyncStoreError> upload(const Upload& u) {
    return store_.upload_deck(u.request(), limits_);
  }
  std::string upload_ok(const Upload& u) {
    auto outcome = upload(u);
    EXPECT_TRUE(outcome.ok()) << outcome.error().message();
    return outcome.ok() ? outcome->revision : std::string();
  }
  std::string list_error() {
    auto listed = store_.list_owner_decks(kAlice);
    return listed.ok() ? "ok" : listed.error().message();
  }
  // What a killed process left is found when the next one starts on the root.
  std::string list_error_after_restart() {
    SqliteSyncStore restarted(root_.path());
    auto listed = restarted.list_owner_decks(kAlice);
    return listed.ok() ? "ok" : listed.error().message();
  }

  TempDir root_;
  SqliteSyncStore store_{root_.path()};
  SyncLimits limits_;
};

TEST_F(SqliteStoreTest, NoDatabaseUntilTheFirstOperation) {
  EXPECT_FALSE(fs::exists(root_.path() / "feruna-sync.sqlite3"));
  EXPECT_EQ(list_error(), "ok");
  EXPECT_TRUE(fs::exists(root_.path() / "feruna-sync.sqlite3"));
}

TEST_F(SqliteStoreTest, EachRevisionKeepsExactlyOneFileAndTheReservation) {
  upload_ok(Upload{});
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r1.bundle"});
  upload_ok(Upload{.expected = "1", .content = &test_bundles().other_content});
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r2.bundle"});
  EXPECT_EQ(read_file(deck_dir() / "content-r2.bundle"), test_bundles().other_content);
  upload_ok(
      Upload{.expected = "2", .content = nullptr, .study_history = &test_bundles().study_history});
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"study-history-r3.bundle"});
  EXPECT_EQ(store_.list_owner_decks(kAlice)->front().metadata.card_count(), 2u);
}

// Revisions start again at 1 after a deletion; each new life of the deck names its files by
// an incarnation of its own, so a reader still holding a row of an earlier life finds no
// file instead of another life's bytes.
TEST_F(SqliteStoreTest, ADeckMadeAgainAfterADeletionNeverSharesAFileName) {
  upload_ok(Upload{});
  const DeckRecord first_life = store_.list_owner_decks(kAlice)->front();
  EXPECT_EQ(first_life.bundle_incarnation, "");
  ASSERT_TRUE(store_.delete_deck(kDeckA, kAlice).ok());
  EXPECT_EQ(upload_ok(Upload{.content = &test_bundles().other_content}), "1");
  std::vector<std::string> names = directory_names(deck_dir());
  ASSERT_EQ(names.size(), 1u);
  const std::string second = incarnation_of(names[0], "1");
  ASSERT_FALSE(second.empty()) << names[0];
  EXPECT_EQ(store_.list_owner_decks(kAlice)->front().bundle_incarnation, second);

  const BundleStore bundles(root_.path());
  auto stale = read_row_bundle_file(bundles, first_life);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().text(), "could not read sync server bundle file");

  // The life keeps its incarnation from upload to upload.
  EXPECT_EQ(upload_ok(Upload{.expected = "1"}), "2");
  EXPECT_EQ(directory_names(deck_dir()),
            std::vector<std::string>{"content-r2-" + second + ".bundle"});
  ASSERT_TRUE(store_.delete_deck(kDeckA, kAlice).ok());
  upload_ok(Upload{});
  names = directory_names(deck_dir());
  ASSERT_EQ(names.size(), 1u);
  const std::string third = incarnation_of(names[0], "1");
  EXPECT_FALSE(third.empty()) << names[0];
  EXPECT_NE(third, second);
  auto served = store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(served.ok()) << served.error().message();
  EXPECT_EQ(served->bundle.hash(), bundle_hash(test_bundles().content));
}

TEST_F(SqliteStoreTest, StudyHistoryIsStoredAndSharedAsItsDerivedContentBundle) {
  auto outcome = upload(Upload{.visibility = DeckVisibility::Unlisted,
                               .content = nullptr,
                               .study_history = &test_bundles().study_history});
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->bundle_hash, bundle_hash(test_bundles().study_history));
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"study-history-r1.bundle"});
  const DeckRecord deck = store_.list_owner_decks(kAlice)->front();
  EXPECT_EQ(deck.study_history_bundle_hash, bundle_hash(test_bundles().study_history));
  EXPECT_TRUE(store_.list_public_decks()->empty());

  auto own = store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice));
  ASSERT_TRUE(own.ok()) << own.error().message();
  EXPECT_TRUE(own->bundle.includes_review_database());
  EXPECT_EQ(own->bundle.read_bytes().value(), test_bundles().study_history);
  EXPECT_EQ(store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kBob)).error(),
            SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  auto shared = store_.download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
  ASSERT_TRUE(shared.ok()) << shared.error().message();
  EXPECT_FALSE(shared->bundle.includes_review_database());
  EXPECT_EQ(shared->bundle.hash(), deck.content_bundle_hash);
  auto details = store_.get_public_deck(kDeckA);
  ASSERT_TRUE(details.ok());
  EXPECT_EQ(details->study_history_bundle_hash, std::nullopt);
  EXPECT_EQ(details->last_upload_device_name, std::nullopt);

  upload_ok(Upload{.expected = "1", .visibility = DeckVisibility::Private});
  for (const std::string* requester :
       {static_cast<const std::string*>(nullptr), &deck.owner_identity}) {
    auto refused =
        store_.download_deck(kDeckA, DownloadScope::Shared,
                             requester ? std::optional<std::string>(*requester) : std::nullopt);
    EXPECT_EQ(refused.error(), SyncStoreError::download_refused(AccessRefusal::NotAllowed));
  }
  EXPECT_EQ(store_.get_public_deck(kDeckA).error(),
            SyncStoreError::download_refused(AccessRefusal::NotAllowed));
}

// The upload records the derived bundle's hash and length. A shared download announces them
// and derives while it sends only when this derivation engine recorded both; otherwise a
// counting pass finds them first. Bytes that turn out other than announced fail the body.
TEST_F(SqliteStoreTest, SharedDownloadTrustsOnlyAHashAndLengthOfThisDerivationEngine) {
  upload_ok(Upload{.visibility = DeckVisibility::Public,
                   .content = nullptr,
                   .study_history = &test_bundles().study_history});
  const DeckRecord deck = store_.list_owner_decks(kAlice)->front();
  const auto derived = derive_content_only_bundle(test_bundles().study_history);
  ASSERT_TRUE(derived.ok());
  EXPECT_EQ(deck.content_bundle_hash, derived->hash());
  EXPECT_EQ(deck.content_bundle_length, derived->bytes().size());
  const std::string other = "sha256:" + std::string(64, '0');
  const uint64_t length = derived->bytes().size();
  const std::string restore = "content_bundle_hash = '" + deck.content_bundle_hash +
                              "', content_bundle_length = " + std::to_string(length) +
                              ", derivation_version = 2, ";
  struct Case {
    std::string update;
    std::string announced_hash;
    uint64_t announced_length;
    bool whole;
  };
  const Case cases[] = {
      {"content_bundle_hash = '" + other + "'", other, length, false},
      {"content_bundle_length = 7", deck.content_bundle_hash, 7, false},
      {"content_bundle_hash = '" + other + "', derivation_version = 1", deck.content_bundle_hash,
       length, true},
      {"content_bundle_length = NULL", deck.content_bundle_hash, length, true},
  };
  for (const Case& c : cases) {
    raw_sql(root_.path(), "UPDATE decks SET " + restore + c.update);
    auto shared = store_.download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
    ASSERT_TRUE(shared.ok()) << shared.error().message();
    EXPECT_EQ(shared->bundle.hash(), c.announced_hash) << c.update;
    EXPECT_EQ(shared->bundle.length(), c.announced_length) << c.update;
    auto bytes = shared->bundle.read_bytes();
    EXPECT_EQ(bytes.ok(), c.whole) << c.update;
    if (c.whole) {
      EXPECT_EQ(*bytes, derived->bytes()) << c.update;
    }
  }
}

TEST_F(SqliteStoreTest, RetiredUuidIsRefusedForEveryone) {
  upload_ok(Upload{});
  raw_sql(root_.path(),
          "DELETE FROM decks; UPDATE deck_identity_owners SET owner_identity = NULL;");
  for (const char* owner : {kAlice, kBob}) {
    auto refused = upload(Upload{.owner = owner});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(),
              "sync upload is not allowed because this deck UUID has been retired");
  }
}

// The quota rules themselves are in the shared suite (quota_conformance.h); here what is
// the SQLite store's own: a refused upload leaves the deck's files as they were, and the
// server-wide usage counts the root's own files (the database) besides the decks.
TEST_F(SqliteStoreTest, QuotaRefusalKeepsTheFilesAndServerUsageCountsTheDatabase) {
  const uint64_t n = test_bundles().content.size();
  upload_ok(Upload{.uuid = kDeckA});
  upload_ok(Upload{.uuid = kDeckB});
  upload_ok(Upload{.uuid = kDeckB, .expected = "1"});
  limits_.max_storage_bytes_per_owner = 3 * n - 1;
  auto over = upload(Upload{.uuid = kDeckB, .expected = "2"});
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(directory_names(deck_dir(kDeckB)), std::vector<std::string>{"content-r2.bundle"});

  limits_ = SyncLimits{};
  limits_.max_storage_bytes_total = 3 * n;  // the decks and the upload, but not the database
  auto server = upload(Upload{.uuid = kDeckB, .expected = "2"});
  ASSERT_FALSE(server.ok());
  const uint64_t database = fs::file_size(root_.path() / "feruna-sync.sqlite3");
  const std::string prefix = "sync upload quota exceeded: server storage would be ";
  ASSERT_TRUE(server.error().message().starts_with(prefix)) << server.error().message();
  EXPECT_GE(std::stoull(server.error().message().substr(prefix.size())), 3 * n + database);
}

// The stored bytes are read from the running total, which the recorded sizes' triggers keep
// through every kind of change; a start sets a total that went wrong right again.
TEST_F(SqliteStoreTest, StoredBytesComeFromTheRunningTotalThatAStartSetsRight) {
  const uint64_t m = test_bundles().study_history.size();
  upload_ok(Upload{.uuid = kDeckA});
  upload_ok(Upload{.uuid = kDeckB, .study_history = &test_bundles().study_history});
  upload_ok(
      Upload{.uuid = kDeckA, .expected = "1", .study_history = &test_bundles().study_history});
  ASSERT_TRUE(store_.delete_deck(kDeckB, kAlice).ok());
  EXPECT_EQ(raw_rows(root_.path(),
                     "SELECT bytes FROM deck_bundle_totals "
                     "UNION ALL SELECT SUM(bytes) FROM deck_bundle_sizes"),
            (std::vector<std::string>{std::to_string(m), std::to_string(m)}));
  raw_sql(root_.path(), "UPDATE deck_bundle_totals SET bytes = 7");
  EXPECT_EQ(store_.count_records().value().stored_bytes, 7u);
  SqliteSyncStore restarted(root_.path());
  ASSERT_TRUE(restarted.open().ok());
  EXPECT_EQ(restarted.count_records().value().stored_bytes, m);
}

// Decks and sessions are read from the kept row counts; a start sets counts that went wrong
// right again.
TEST_F(SqliteStoreTest, DecksAndSessionsComeFromTheKeptCountsThatAStartSetsRight) {
  upload_ok(Upload{.uuid = kDeckA});
  upload_ok(Upload{.uuid = kDeckB});
  ASSERT_TRUE(store_.create_session(kAlice, std::nullopt).ok());
  raw_sql(root_.path(), "UPDATE table_row_counts SET row_count = row_count + 40");
  auto skewed = store_.count_records().value();
  EXPECT_EQ(std::pair(skewed.decks, skewed.sessions), std::pair(uint64_t{42}, uint64_t{41}));
  SqliteSyncStore restarted(root_.path());
  ASSERT_TRUE(restarted.open().ok());
  auto counted = restarted.count_records().value();
  EXPECT_EQ(std::pair(counted.decks, counted.sessions), std::pair(uint64_t{2}, uint64_t{1}));
}

// A store written before the stored bytes were recorded in the database (a version-8 layout
// without deck_bundle_sizes, or its running total) gets them from the tree when it starts.
TEST_F(SqliteStoreTest, StoreOfThePreviousLayoutReportsItsUsage) {
  const uint64_t n = test_bundles().content.size();
  upload_ok(Upload{});
  upload_ok(Upload{.uuid = kDeckB});
  raw_sql(root_.path(),
          "DROP TABLE deck_bundle_sizes; DROP TABLE deck_bundle_totals;"
          "DROP TABLE sync_schema_version;"
          "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY CHECK (version = 8));"
          "INSERT INTO sync_schema_version VALUES (8);");
  SqliteSyncStore restarted(root_.path());
  EXPECT_EQ(restarted.quota_status(std::string(kAlice), limits_)->owner_storage_bytes, 2 * n);
  EXPECT_EQ(restarted.count_records().value().stored_bytes, 2 * n);
  limits_.max_storage_bytes_per_owner = 3 * n - 1;
  auto over = restarted.upload_deck(Upload{.expected = "1"}.request(), limits_);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "sync upload quota exceeded: owner storage would be " +
                                        std::to_string(3 * n) + " bytes, limit is " +
                                        std::to_string(3 * n - 1) + " bytes");
  ASSERT_TRUE(restarted.delete_deck(kDeckB, kAlice).ok());
  EXPECT_EQ(restarted.quota_status(std::string(kAlice), limits_)->owner_storage_bytes, n);
  EXPECT_EQ(restarted.count_records().value().stored_bytes, n);
}

TEST_F(SqliteStoreTest, InvalidBundleIsRefusedAndLeavesNoFile) {
  const std::string garbage = "not a zip archive";
  auto refused = upload(Upload{.content = &garbage});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().upload_rejection()->kind(), UploadRejection::Kind::InvalidBundle);
  EXPECT_TRUE(
      refused.error().message().starts_with("invalid sync bundle: bundle is not a zip file"));
  EXPECT_FALSE(fs::exists(deck_dir()));
  limits_.max_bundle_bytes = 10;
  auto large = upload(Upload{});
  ASSERT_FALSE(large.ok());
  EXPECT_EQ(large.error().upload_rejection()->kind(), UploadRejection::Kind::QuotaExceeded);
}

TEST_F(SqliteStoreTest, RefusedUploadLeavesNoTemporaryFile) {
  upload_ok(Upload{});
  ASSERT_FALSE(upload(Upload{.expected = "7"}).ok());
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r1.bundle"});
}

TEST_F(SqliteStoreTest, EditedOrMissingBundleFileIsServedToNobody) {
  upload_ok(Upload{});
  write_file(deck_dir() / "content-r1.bundle", "edited");
  for (DownloadScope scope : {DownloadScope::Owner, DownloadScope::Shared}) {
    auto downloaded = store_.download_deck(kDeckA, scope, std::string(kAlice));
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().message(), "sync bundle hash mismatch: declared " +
                                                bundle_hash(test_bundles().content) + ", actual " +
                                                bundle_hash("edited"));
  }
  fs::remove(deck_dir() / "content-r1.bundle");
  auto missing = store_.download_deck(kDeckA, DownloadScope::Shared, std::nullopt);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), SyncStoreError::Kind::Io);
  EXPECT_EQ(missing.error().text(), "could not read sync server bundle file");
}

// A download remembers the file it checked; a later edit in place that keeps the size and
// puts the modification time back is still found, because the change time moves.
TEST_F(SqliteStoreTest, FileEditedInPlaceAfterACheckedDownloadIsServedToNobody) {
  upload_ok(Upload{});
  const fs::path file = deck_dir() / "content-r1.bundle";
  {
    // Past the clock tick of the upload's last change, so the download remembers the file.
    const UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    while (coarse_file_clock_ns() <= file_identity(fd.get())->changed_ns) std::this_thread::yield();
  }
  ASSERT_TRUE(store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice)).ok());
  const auto modified = fs::last_write_time(file);
  std::string edited = test_bundles().content;
  edited[edited.size() / 2] ^= 1;
  {
    std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
    out.write(edited.data(), static_cast<std::streamsize>(edited.size()));
  }
  fs::last_write_time(file, modified);
  for (DownloadScope scope : {DownloadScope::Owner, DownloadScope::Shared}) {
    auto downloaded = store_.download_deck(kDeckA, scope, std::string(kAlice));
    ASSERT_FALSE(downloaded.ok());
    EXPECT_EQ(downloaded.error().message(), "sync bundle hash mismatch: declared " +
                                                bundle_hash(test_bundles().content) + ", actual " +
                                                bundle_hash(edited));
  }
}

TEST_F(SqliteStoreTest, DeletingADeckWithoutBundleDirectorySucceeds) {
  upload_ok(Upload{});
  fs::remove_all(deck_dir());
  ASSERT_TRUE(store_.delete_deck(kDeckA, kAlice).ok());
  EXPECT_TRUE(store_.list_owner_decks(kAlice)->empty());
}

// A deletion killed after moving the directory aside: the row decides which side wins.
TEST_F(SqliteStoreTest, TombstoneOfRolledBackDeletionIsMovedBack) {
  upload_ok(Upload{});
  const fs::path tombstone = bundles() / (std::string(".delete-") + kDeckA + "-1-2");
  fs::rename(deck_dir(), tombstone);
  EXPECT_EQ(list_error_after_restart(), "ok");
  EXPECT_FALSE(fs::exists(tombstone));
  EXPECT_TRUE(store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice)).ok());
}

TEST_F(SqliteStoreTest, TombstoneOfCommittedDeletionIsRemoved) {
  upload_ok(Upload{});
  const fs::path tombstone = bundles() / (std::string(".delete-") + kDeckA + "-1-2");
  fs::rename(deck_dir(), tombstone);
  raw_sql(root_.path(), "DELETE FROM decks");
  EXPECT_EQ(SqliteSyncStore(root_.path()).quota_status(std::nullopt, limits_).ok(), true);
  EXPECT_FALSE(fs::exists(tombstone));
  upload_ok(Upload{});  // still reserved for alice
}

TEST_F(SqliteStoreTest, StaleTombstoneBesideALiveDirectoryIsRemoved) {
  upload_ok(Upload{});
  const fs::path tombstone = bundles() / (std::string(".delete-") + kDeckA + "-1-2");
  fs::create_directory(tombstone);
  write_file(tombstone / "content-r1.bundle", "old");
  EXPECT_EQ(list_error_after_restart(), "ok");
  EXPECT_FALSE(fs::exists(tombstone));
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r1.bundle"});
}

TEST_F(SqliteStoreTest, EntriesThatOnlyLookLikeTombstonesAreLeftAlone) {
  upload_ok(Upload{});
  for (const std::string& name : {std::string(".delete-not-a-uuid-at-all-but-36-characters-1-2"),
                                  std::string(".delete-") + kDeckA}) {
    fs::create_directory(bundles() / name);
  }
  EXPECT_EQ(list_error_after_restart(), "ok");
  EXPECT_EQ(directory_names(bundles()).size(), 3u);
}

// An upload killed after writing its temporary file, or after installing the next
// revision's file but before the commit. The start-up removes what cannot belong to a
// running upload; the sweep takes the rest once its grace period is over.
TEST_F(SqliteStoreTest, InterruptedUploadLeftoversAreSweptAfterTheGracePeriod) {
  upload_ok(Upload{});
  const std::string now = std::to_string(time(nullptr));
  // A running upload of this process; the same name of an ended process (the root lock
  // keeps every other process away) is a leftover however young it is.
  const std::string running =
      ".upload-" + std::to_string(::getpid()) + "-" + now + "-content-0.tmp";
  write_file(deck_dir() / ".upload-1-0-content-0.tmp", "old temp");
  write_file(deck_dir() / (".upload-1-" + now + "-content-0.tmp"), "killed");
  write_file(deck_dir() / running, "running");
  write_file(deck_dir() / "content-r2.bundle", "installed, not committed");
  SqliteSyncStore restarted(root_.path());
  ASSERT_TRUE(restarted.open().ok());
  EXPECT_EQ(directory_names(deck_dir()),
            (std::vector<std::string>{running, "content-r1.bundle", "content-r2.bundle"}));
  age(deck_dir() / "content-r2.bundle", std::chrono::hours(2));
  restarted.sweep();
  EXPECT_EQ(directory_names(deck_dir()), (std::vector<std::string>{running, "content-r1.bundle"}));
  // A retry of the interrupted upload replaces whatever the crash left under its name.
  write_file(deck_dir() / "content-r2.bundle", "installed, not committed");
  upload_ok(Upload{.expected = "1"});
  EXPECT_EQ(read_file(deck_dir() / "content-r2.bundle"), test_bundles().content);
}

TEST_F(SqliteStoreTest, DirectoryOfADeckWithoutRowKeepsOnlyYoungFiles) {
  upload_ok(Upload{});
  fs::create_directory(deck_dir(kDeckB));
  write_file(deck_dir(kDeckB) / "content-r4.bundle", "orphan");
  write_file(deck_dir(kDeckB) / "content-r5.bundle", "young");
  age(deck_dir(kDeckB) / "content-r4.bundle", std::chrono::hours(2));
  EXPECT_EQ(list_error_after_restart(), "ok");
  EXPECT_EQ(directory_names(deck_dir(kDeckB)), std::vector<std::string>{"content-r5.bundle"});
}

// Found at start-up, a link keeps every operation failing until it is removed by hand.
TEST_F(SqliteStoreTest, SymlinkInBundlesFailsEveryOperation) {
  upload_ok(Upload{});
  fs::create_directory_symlink(root_.path(), bundles() / "link");
  const std::string expected =
      "invalid sync server metadata: sync server bundle path must not "
      "be a symlink: " +
      (bundles() / "link").string();
  SqliteSyncStore restarted(root_.path());
  EXPECT_EQ(restarted.list_owner_decks(kAlice).error().message(), expected);
  EXPECT_EQ(restarted.delete_deck(kDeckA, kAlice).error().message(), expected);
  fs::remove(bundles() / "link");
  EXPECT_TRUE(restarted.list_owner_decks(kAlice).ok());
}

TEST_F(SqliteStoreTest, MalformedRowsFailWithTheirMessages) {
  struct Case {
    const char* update;
    const char* message;
  };
  const Case cases[] = {
      {"deck_uuid = 'short'",
       "invalid sync server metadata: invalid deck UUID in database: UUID "
       "must contain 36 characters"},
      {"visibility = 'Public'", "invalid sync server metadata: unknown deck visibility"},
      {"revision = 0", "invalid sync server metadata: stored revision must be positive"},
      {"deck_audio_file_count = -1",
       "invalid sync server metadata: deck_audio_file_count must be a non-negative integer"},
      {"deck_title = 'a' || char(10) || 'b'",
       "invalid sync server metadata: title must fit on one line"},
      {"deck_audio_formats = 'mp3,w' || char(10) || 'av', deck_title = 'a' || char(10) || 'b'",
       "audio_format must fit on one line"},
  };
  for (const Case& c : cases) {
    TempDir root;
    SqliteSyncStore store(root.path());
    ASSERT_TRUE(store.upload_deck(Upload{}.request(), limits_).ok());
    raw_sql(root.path(), std::string("UPDATE decks SET ") + c.update);
    auto listed = store.list_owner_decks(kAlice);
    ASSERT_FALSE(listed.ok()) << c.update;
    EXPECT_EQ(listed.error().message(), c.message);
  }
}

TEST_F(SqliteStoreTest, StoredMetadataIsNormalisedAgainOnRead) {
  upload_ok(Upload{});
  raw_sql(root_.path(),
          "UPDATE decks SET deck_audio_formats = ' .WAV,mp3,,flac', "
          "deck_managed_audio_file_count = 9, deck_title = '  '");
  const DeckRecord deck = store_.list_owner_decks(kAlice)->front();
  EXPECT_EQ(deck.metadata.audio_formats(), (std::vector<std::string>{"mp3", "wav"}));
  EXPECT_EQ(deck.metadata.managed_audio_file_count(), 1u);
  EXPECT_EQ(deck.metadata.title(), std::nullopt);
}

// Another connection holds the write lock; with a short busy timeout every operation that
// needs to write reports Busy, and the service call reduces it to Busy.
TEST_F(SqliteStoreTest, HeldWriteLockIsBusy) {
  upload_ok(Upload{});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "feruna-sync.sqlite3").c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  auto impatient = std::make_unique<SqliteSyncStore>(root_.path(), DatabaseOptions{50});
  auto deleted = impatient->delete_deck(kDeckA, kAlice);
  ASSERT_FALSE(deleted.ok());
  EXPECT_TRUE(deleted.error().is_busy()) << deleted.error().message();
  SyncState state(std::move(impatient), limits_, PrivacyNoticeConfig{}, nullptr);
  EXPECT_EQ(upload_deck(state, Upload{.expected = "1"}.request()).error(),
            SyncServiceError::busy());

  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r1.bundle"});
  EXPECT_TRUE(upload_deck(state, Upload{.expected = "1"}.request()).ok());
}

// A deletion commits while an upload of the same deck waits for the write lock, and takes
// the upload's temporary file away with the deck directory. The upload, now creating the
// deck anew, must still store its bundle.
TEST_F(SqliteStoreTest, UploadWhoseFileADeletionTookAwayWritesItAgain) {
  upload_ok(Upload{});
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "feruna-sync.sqlite3").c_str(), &holder), SQLITE_OK);
  // Once the store is open, its clock is first read to name the temporary file: taking the
  // write lock there makes the upload write its temporary file and then wait for the lock.
  std::atomic<bool> armed = false;
  SqliteSyncStore store(root_.path(), DatabaseOptions{}, [&] {
    if (armed.exchange(false)) sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    return static_cast<int64_t>(::time(nullptr));
  });
  ASSERT_TRUE(store.open().ok());
  armed = true;
  Result<UploadOutcome, SyncStoreError> outcome = make_err(SyncStoreError::invalid_metadata(""));
  std::thread uploader([&] { outcome = store.upload_deck(Upload{}.request(), limits_); });
  while (directory_names(deck_dir()).size() < 2) std::this_thread::sleep_for(1ms);
  ASSERT_EQ(sqlite3_exec(holder, "DELETE FROM decks", nullptr, nullptr, nullptr), SQLITE_OK);
  fs::remove_all(deck_dir());
  ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(holder);
  uploader.join();
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(outcome->revision, "1");
  const std::vector<std::string> names = directory_names(deck_dir());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_FALSE(incarnation_of(names[0], "1").empty()) << names[0];
  EXPECT_TRUE(store_.download_deck(kDeckA, DownloadScope::Owner, std::string(kAlice)).ok());
}

TEST_F(SqliteStoreTest, RefusedUploadOfANewDeckLeavesNoDirectory) {
  auto refused = upload(Upload{.expected = "3"});
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(fs::exists(deck_dir()));
  upload_ok(Upload{});
  ASSERT_FALSE(upload(Upload{.expected = "3"}).ok());
  EXPECT_EQ(directory_names(deck_dir()), std::vector<std::string>{"content-r1.bundle"});
}

TEST_F(SqliteStoreTest, ConcurrentUploadsOfOneRevisionHaveExactlyOneWinner) {
  std::string expected = upload_ok(Upload{});
  for (int round = 0; round < 3; ++round) {
    std::atomic<int> winners = 0;
    std::atomic<int> conflicts = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        SqliteSyncStore store(root_.path());
        auto outcome = store.upload_deck(Upload{.expected = expected}.request(), limits_);
        if (outcome.ok()) {
          ++winners;
        } else if (outcome.error().message().starts_with("remote revision conflict: expected " +
                                                         expected + ", found ")) {
          ++conflicts;
        } else {
          ADD_FAILURE() << outcome.error().message();
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(conflicts, 3);
    expected = std::to_string(std::stoi(expected) + 1);
    EXPECT_EQ(directory_names(deck_dir()),
              std::vector<std::string>{"content-r" + expected + ".bundle"});
  }
}

}  // namespace
}  // namespace feruna::testing
