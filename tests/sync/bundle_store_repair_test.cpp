// Reconciliation of deck directories and the delete tombstones of deletions.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sync/bundle_store_fixture.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/storage_tree_removal.h"

namespace feruna::testing {
namespace {

constexpr int64_t kHour = 3600;

// A temporary name of this process, or of `pid`: an ended process under the root lock.
std::string temporary_named(int64_t seconds, int64_t pid = ::getpid()) {
  return ".upload-" + std::to_string(pid) + "-" + std::to_string(seconds) + "-content-0.tmp";
}

TEST_F(BundleStoreTest, ReconciliationKeepsOnlyWhatARunningUploadOrTheRowNeeds) {
  struct Case {
    std::string name;
    int64_t age;  // seconds before now of the modification time
    std::optional<std::string> current;
    bool kept;
  };
  const Case cases[] = {
      {"content-r7.bundle", 10 * kHour, "7", true},
      {"study-history-r7.bundle", 10 * kHour, "7", true},
      {"content-r6.bundle", 0, "7", false},
      {"study-history-r3.bundle", 0, "7", false},
      {"content-r8.bundle", 600, "7", true},
      {"content-r8.bundle", 2 * kHour, "7", false},
      {"content-r8.bundle", kHour, "7", false},
      {"content-r8.bundle", kHour - 1, "7", true},
      {"content-r8.bundle", -kHour, "7", true},
      {"content-r007.bundle", 600, "7", true},
      {"content-r007.bundle", kHour, "7", false},
      {"content-r99999999999999999999.bundle", 0, "7", true},
      {"content-r1.bundle", 0, "not-a-number", true},
      {"content-r1.bundle", kHour, std::nullopt, false},
      {"study-history-r1.bundle", kHour - 1, std::nullopt, true},
      {"content-r1.bundle", -600, std::nullopt, true},
      {temporary_named(kNow - kHour), 0, "7", false},
      {temporary_named(kNow - kHour + 1), 10 * kHour, "7", true},
      {temporary_named(kNow + kHour), 10 * kHour, "7", true},
      {".upload-" + std::to_string(::getpid()) + "-+" + std::to_string(kNow - 2 * kHour) +
           "-content-0.tmp",
       0, "7", false},
      {".upload-x.tmp", 0, "7", false},
      {".upload-" + std::to_string(::getpid()) + "-soon-content-0.tmp", 0, std::nullopt, false},
      // Another process id under the root lock is an ended process: nothing of it runs.
      {temporary_named(kNow, ::getpid() + 1), 0, "7", false},
      {temporary_named(kNow + kHour, 77), 10 * kHour, std::nullopt, false},
      {".upload-" + std::to_string(::getpid()) + "x-" + std::to_string(kNow) + "-content-0.tmp", 0,
       "7", false},
      {"notes.txt", 10 * kHour, std::nullopt, true},
      {"content-r7.bundle.bak", 10 * kHour, "9", true},
  };
  for (const Case& c : cases) {
    fs::remove_all(deck());
    write_file(deck() / c.name, "bytes");
    set_mtime(deck() / c.name, kNow - c.age);
    ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), c.current).ok()) << c.name;
    EXPECT_EQ(fs::exists(deck() / c.name), c.kept)
        << c.name << " age " << c.age << " current " << c.current.value_or("none");
  }
}

// After a kill between install and commit, and after an abandoned upload, the next
// reconciliation restores the committed state once the files are an hour old.
TEST_F(BundleStoreTest, ReconciliationRepairsAnInterruptedUpload) {
  auto committed = store().write_temporary_bundle_file(kDeck, "content", "r1").value();
  ASSERT_TRUE(store().install_bundle_file(kDeck, committed, "content-r1.bundle").ok());
  auto installed = store().write_temporary_bundle_file(kDeck, "study-history", "r2").value();
  ASSERT_TRUE(store().install_bundle_file(kDeck, installed, "study-history-r2.bundle").ok());
  auto abandoned = store().write_temporary_bundle_file(kDeck, "content", "r2").value();
  set_mtime(deck() / "content-r1.bundle", kNow - 10 * kHour);
  set_mtime(deck() / "study-history-r2.bundle", kNow);

  ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), "1").ok());
  EXPECT_EQ(names_in(deck()).size(), 3u);
  EXPECT_TRUE(fs::exists(deck() / abandoned));

  now_ += kHour;
  ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), "1").ok());
  EXPECT_EQ(names_in(deck()), std::vector<std::string>{"content-r1.bundle"});
  EXPECT_EQ(opened_bytes(kDeck, "content-r1.bundle").value(), "r1");
}

// Two operations may sweep the same directory at once; a file the other one removed first
// is not an error.
TEST_F(BundleStoreTest, ConcurrentReconciliationsOfOneDirectoryAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    for (int i = 0; i < 200; ++i)
      write_file(deck() / ("content-r" + std::to_string(i) + ".bundle"), "");
    std::vector<Result<Unit, SyncStoreError>> results(4, Unit{});
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back(
          [&] { result = store().reconcile_deck_bundle_directory(deck(), "999"); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(names_in(deck()).empty());
  }
}

// The revision the caller read may be older than the directory: the deck may have been
// deleted and uploaded anew meanwhile. Before a file below it goes, the row is read again.
TEST_F(BundleStoreTest, ReconciliationReadsTheRowAgainBeforeRemovingAnOlderRevision) {
  struct Case {
    std::optional<std::string> now_current;  // what the row holds by the time of the removal
    int64_t age;
    bool kept;
  };
  const Case cases[] = {
      {"5", 0, false},         {"9", 0, false},
      {"1", 0, true},  // deleted and uploaded anew: revision 1 is the new deck's
      {std::nullopt, 0, true}, {std::nullopt, 2 * kHour, false},
  };
  for (const Case& c : cases) {
    fs::remove_all(deck());
    write_file(deck() / "content-r1.bundle", "new deck");
    write_file(deck() / "content-r0.bundle", "older still");
    set_mtime(deck() / "content-r1.bundle", kNow - c.age);
    int lookups = 0;
    auto again = [&]() -> Result<std::optional<std::string>, SyncStoreError> {
      ++lookups;
      return c.now_current;
    };
    ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), "5", again).ok());
    EXPECT_EQ(fs::exists(deck() / "content-r1.bundle"), c.kept) << c.now_current.value_or("none");
    EXPECT_FALSE(fs::exists(deck() / "content-r0.bundle"));
    EXPECT_EQ(lookups, 1);
  }
  // Nothing below the revision: no need to ask.
  fs::remove_all(deck());
  write_file(deck() / "content-r5.bundle", "current");
  auto never = []() -> Result<std::optional<std::string>, SyncStoreError> {
    ADD_FAILURE() << "asked without need";
    return std::optional<std::string>("5");
  };
  ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), "5", never).ok());
  auto failing = []() -> Result<std::optional<std::string>, SyncStoreError> {
    return make_err(SyncStoreError::invalid_metadata("row unreadable"));
  };
  write_file(deck() / "content-r4.bundle", "older");
  EXPECT_EQ(store().reconcile_deck_bundle_directory(deck(), "5", failing).error().message(),
            invalid("row unreadable"));
  EXPECT_TRUE(fs::exists(deck() / "content-r4.bundle"));
}

TEST_F(BundleStoreTest, ReconciliationRefusesLinksAndLeavesOtherEntries) {
  fs::create_directories(deck() / "content-r1.bundle");
  ASSERT_EQ(::mkfifo((deck() / "content-r2.bundle").c_str(), 0600), 0);
  ASSERT_TRUE(store().reconcile_deck_bundle_directory(deck(), "9").ok());
  EXPECT_EQ(names_in(deck()).size(), 2u);

  fs::create_symlink(scratch_ / "elsewhere", deck() / "content-r3.bundle");
  EXPECT_EQ(store().reconcile_deck_bundle_directory(deck(), "9").error().message(),
            invalid("sync server bundle file must not be a symlink: " +
                    (deck() / "content-r3.bundle").string()));

  // Moved aside by a deletion after the caller listed it: nothing left to do.
  EXPECT_TRUE(store().reconcile_deck_bundle_directory(bundles() / "missing", "9").ok());
  write_file(scratch_ / "plain", "");
  EXPECT_EQ(store().reconcile_deck_bundle_directory(scratch_ / "plain", "9").error().message(),
            "could not read sync server deck bundle directory: " + (scratch_ / "plain").string() +
                ": Not a directory");
}

TEST_F(BundleStoreTest, MovesADeckAsideAndRemovesTheTombstoneAfterCommit) {
  EXPECT_EQ(store().move_bundle_directory_aside(kDeck).value(), std::nullopt);
  fs::create_directories(bundles() / "other");
  EXPECT_EQ(store().move_bundle_directory_aside(kDeck).value(), std::nullopt);
  EXPECT_TRUE(store().restore_bundle_directory(kDeck, std::nullopt).ok());
  EXPECT_TRUE(store().remove_delete_tombstone(std::nullopt).ok());

  write_file(deck() / "content-r2.bundle", "r2");
  write_file(deck() / "nested" / "deeper" / "file", "x");
  auto tombstone = store().move_bundle_directory_aside(kDeck);
  ASSERT_TRUE(tombstone.ok()) << tombstone.error().message();
  fs::path expected = bundles() / (std::string(".delete-") + kDeck + "-" + pid() + "-1800000000");
  EXPECT_EQ(tombstone.value(), expected);
  EXPECT_FALSE(fs::exists(deck()));
  EXPECT_EQ(read_file(expected / "content-r2.bundle"), "r2");

  ASSERT_TRUE(store().remove_delete_tombstone(tombstone.value()).ok());
  EXPECT_FALSE(fs::exists(expected));
  EXPECT_TRUE(store().remove_delete_tombstone(tombstone.value()).ok());
}

// A deck deleted, uploaded and deleted again within one second while the first tombstone
// is still on its way out: the second must not land in (or replace) the first.
TEST_F(BundleStoreTest, TombstonesOfOneDeckInOneSecondGetNamesOfTheirOwn) {
  std::vector<fs::path> tombstones;
  for (int i = 0; i < 3; ++i) {
    write_file(deck() / "content-r1.bundle", "deletion " + std::to_string(i));
    tombstones.push_back(store().move_bundle_directory_aside(kDeck).value().value());
  }
  const std::string base = std::string(".delete-") + kDeck + "-" + pid() + "-1800000000";
  EXPECT_EQ(tombstones, (std::vector<fs::path>{bundles() / base, bundles() / (base + "-1"),
                                               bundles() / (base + "-2")}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(read_file(tombstones[i] / "content-r1.bundle"), "deletion " + std::to_string(i));
  }
}

// A deletion and the repairs of other requests may remove one tombstone at once; whoever
// comes second finds parts gone, which is no failure.
TEST_F(BundleStoreTest, ConcurrentRemovalsOfOneTombstoneAllSucceed) {
  for (int round = 0; round < 5; ++round) {
    const fs::path tombstone = bundles() / ".delete-racing";
    for (int i = 0; i < 50; ++i) {
      write_file(tombstone / ("d" + std::to_string(i % 5)) / ("f" + std::to_string(i)), "x");
    }
    std::vector<Result<Unit, SyncStoreError>> results(4, Unit{});
    std::vector<std::thread> threads;
    for (auto& result : results) {
      threads.emplace_back([&] { result = store().remove_delete_tombstone(tombstone); });
    }
    for (auto& thread : threads) thread.join();
    for (const auto& result : results) ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_FALSE(fs::exists(tombstone));
  }
}

TEST_F(BundleStoreTest, RestoresTheTombstoneAfterAFailedDeletion) {
  write_file(deck() / "content-r2.bundle", "r2");
  auto tombstone = store().move_bundle_directory_aside(kDeck).value();
  ASSERT_TRUE(store().restore_bundle_directory(kDeck, tombstone).ok());
  EXPECT_EQ(read_file(deck() / "content-r2.bundle"), "r2");
  EXPECT_EQ(names_in(bundles()), std::vector<std::string>{kDeck});
}

// An upload that started while the deletion was open has created the deck directory
// again; the committed bundle must come back rather than vanish with the tombstone.
TEST_F(BundleStoreTest, RestoreMergesIntoADeckDirectoryThatAppearedMeanwhile) {
  write_file(deck() / "content-r2.bundle", "committed");
  write_file(deck() / "notes.txt", "old notes");
  auto tombstone = store().move_bundle_directory_aside(kDeck).value();
  auto temporary = store().write_temporary_bundle_file(kDeck, "content", "new").value();
  write_file(deck() / "notes.txt", "new notes");

  ASSERT_TRUE(store().restore_bundle_directory(kDeck, tombstone).ok());
  EXPECT_EQ(read_file(deck() / "content-r2.bundle"), "committed");
  EXPECT_EQ(read_file(deck() / temporary), "new");
  EXPECT_EQ(read_file(deck() / "notes.txt"), "new notes");
  EXPECT_FALSE(fs::exists(*tombstone));
}

TEST_F(BundleStoreTest, TreeRemovalNeverFollowsLinks) {
  fs::path tombstone = bundles() / ".delete-x";
  write_file(scratch_ / "outside" / "precious", "keep");
  write_file(tombstone / "a" / "file", "x");
  fs::create_directory_symlink(scratch_ / "outside", tombstone / "a" / "link");
  EXPECT_EQ(store().remove_delete_tombstone(tombstone).error().message(),
            invalid("sync server storage path must not be a symlink: " +
                    (tombstone / "a" / "link").string()));
  EXPECT_EQ(read_file(scratch_ / "outside" / "precious"), "keep");

  fs::remove(tombstone / "a" / "link");
  ASSERT_EQ(::mkfifo((tombstone / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(
      remove_storage_tree(tombstone, "could not remove committed sync server delete tombstone")
          .error()
          .message(),
      invalid("sync server storage path must be a file or directory: " +
              (tombstone / "fifo").string()));

  fs::remove(tombstone / "fifo");
  fs::path link = bundles() / ".delete-link";
  fs::create_directory_symlink(scratch_ / "outside", link);
  EXPECT_EQ(store().remove_delete_tombstone(link).error().message(),
            invalid("sync server storage directory must not be a symlink: " + link.string()));
  ASSERT_TRUE(store().remove_delete_tombstone(tombstone).ok());
  EXPECT_FALSE(fs::exists(tombstone));
  EXPECT_EQ(read_file(scratch_ / "outside" / "precious"), "keep");
}

}  // namespace
}  // namespace feruna::testing
