/*
 * Tests open_store's startup reconciliation of the bundles tree against the decks table of the
 * SQLite database, using trees that a killed process could leave behind. A directory named
 * ".delete-<uuid>-<pid>-<time>" is the tombstone of an interrupted deletion. It is moved back or
 * merged when the deck still has a row, and removed when it does not, but tombstones of this
 * process with a recent time are left alone. Bundle files that no row names are removed unless
 * they are younger than an hour. The store refuses to open when bundle files exist but the
 * database is missing, empty or has no decks, and when the tree holds a symlink or the database
 * holds a bad UUID.
 */
#include "sync/sqlite/open_store.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

#include "store_test_support.h"

namespace feruna {
namespace {

namespace fs = std::filesystem;
using feruna::testing::TempDir;
using feruna::testing::write_file;

constexpr const char* kDeckUuid = "0e8c4f9a-5d1b-4c3e-9f2a-7b6d5c4e3f21";
constexpr const char* kOtherDeck = "1f9d5a0b-6e2c-4d4f-8a3b-8c7e6d5f4a32";

// The store's tree as a killed process could leave it, with rows written directly.
class OpenStoreTest : public ::testing::Test {
 protected:
  // Each test starts with a schema-initialised database with no rows, and one deck directory
  // holding a revision-3 bundle whose text is "current".
  void SetUp() override {
    ASSERT_TRUE(open_database(root_.path()).ok());
    fs::create_directories(deck_dir(kDeckUuid));
    write_file(deck_dir(kDeckUuid) / "content-r3.bundle", "current");
  }

  fs::path bundles() const { return root_.path() / "bundles"; }
  fs::path deck_dir(const std::string& uuid) const { return bundles() / uuid; }
  // The "-7-9" tail stands where a process id and a time sit in the names built by the pid test
  // below.
  fs::path tombstone(const std::string& uuid) const {
    return bundles() / (".delete-" + uuid + "-7-9");
  }

  void sql(const std::string& text) {
    sqlite3* db = nullptr;
    // Opens the database file directly, outside the store, to write rows as an earlier process
    // would have committed them.
    ASSERT_EQ(sqlite3_open((root_.path() / "feruna-sync.sqlite3").c_str(), &db), SQLITE_OK);
    const int code = sqlite3_exec(db, text.c_str(), nullptr, nullptr, nullptr);
    sqlite3_close(db);
    ASSERT_EQ(code, SQLITE_OK) << text;
  }
  void insert_deck(const std::string& uuid, int revision) {
    sql("INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, content_bundle_hash) "
        "VALUES ('" +
        uuid + "', 'acct:a@x.org', 'public', " + std::to_string(revision) + ", 'sha256:x')");
  }
  // Returns "ok" or the error message, so tests can compare refusals as plain strings.
  std::string open() {
    auto opened = open_store(BundleStore(root_.path()), DatabaseOptions{});
    return opened.ok() ? "ok" : opened.error().message();
  }
  static std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  std::vector<std::string> names(const fs::path& directory) const {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(directory))
      out.push_back(entry.path().filename());
    // Sorted so that comparisons do not depend on directory iteration order.
    std::sort(out.begin(), out.end());
    return out;
  }

  TempDir root_;
};

TEST_F(OpenStoreTest, WithoutBundlesDirectoryNothingIsRepaired) {
  fs::remove_all(bundles());
  EXPECT_EQ(open(), "ok");
  // Opening must not create the bundles directory.
  EXPECT_FALSE(fs::exists(bundles()));
}

TEST_F(OpenStoreTest, RolledBackDeletionIsMovedBack) {
  insert_deck(kDeckUuid, 3);
  // The row still exists, so the deletion never committed and the directory must come back under
  // its UUID.
  fs::rename(deck_dir(kDeckUuid), tombstone(kDeckUuid));
  EXPECT_EQ(open(), "ok");
  EXPECT_EQ(names(bundles()), std::vector<std::string>{kDeckUuid});
  EXPECT_EQ(names(deck_dir(kDeckUuid)), std::vector<std::string>{"content-r3.bundle"});
}

TEST_F(OpenStoreTest, CommittedDeletionLosesItsTombstone) {
  // No row exists, so the deletion committed and only the tombstone remains to clean up.
  fs::rename(deck_dir(kDeckUuid), tombstone(kDeckUuid));
  EXPECT_EQ(open(), "ok");
  EXPECT_TRUE(names(bundles()).empty());
}

TEST_F(OpenStoreTest, TombstoneBesideALiveDirectoryIsRemoved) {
  insert_deck(kDeckUuid, 3);
  fs::create_directory(tombstone(kDeckUuid));
  // The live directory wins, and the tombstone's older bundle is discarded along with the
  // tombstone.
  write_file(tombstone(kDeckUuid) / "content-r2.bundle", "older");
  EXPECT_EQ(open(), "ok");
  EXPECT_EQ(names(bundles()), std::vector<std::string>{kDeckUuid});
}

// A kill in a deletion after the move aside, while an upload had already made the deck
// directory again: the row still names the tombstone's bundle, which must come back.
TEST_F(OpenStoreTest, TombstoneOfALiveRowMergesIntoAReCreatedDirectory) {
  insert_deck(kDeckUuid, 3);
  fs::rename(deck_dir(kDeckUuid), tombstone(kDeckUuid));
  fs::create_directories(deck_dir(kDeckUuid));
  // The temp name carries this process id and the current time, so reconciliation leaves it alone.
  // The abandoned one with pid 1 and time 0 in a later test is removed.
  const std::string running = ".upload-" + std::to_string(::getpid()) + "-" +
                              std::to_string(::time(nullptr)) + "-content-0.tmp";
  write_file(deck_dir(kDeckUuid) / running, "new upload");
  // A same-named file in the tombstone must not overwrite the live directory's file during the
  // merge.
  write_file(tombstone(kDeckUuid) / running, "never replaces");
  EXPECT_EQ(open(), "ok");
  EXPECT_EQ(names(bundles()), std::vector<std::string>{kDeckUuid});
  EXPECT_EQ(names(deck_dir(kDeckUuid)), (std::vector<std::string>{running, "content-r3.bundle"}));
  EXPECT_EQ(read(deck_dir(kDeckUuid) / "content-r3.bundle"), "current");
  EXPECT_EQ(read(deck_dir(kDeckUuid) / running), "new upload");
}

// Tombstones carry the process id of their deletion. This process's own may belong to a
// deletion still deciding (its row not yet committed), so they wait for the grace period;
// an ended process's are settled at once.
TEST_F(OpenStoreTest, TombstonesOfThisProcessWaitWhileOthersAreSettledAtOnce) {
  insert_deck(kDeckUuid, 3);
  const int64_t now = ::time(nullptr);
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::string suffix;
    bool settled;
  };
  // Case by case: this pid with the current time waits, as does the same name with an extra "-3"
  // tail. This pid an hour ago, this pid with a non-numeric time, and another pid at the current
  // time are all settled.
  const Case cases[] = {
      {pid + "-" + std::to_string(now), false},
      {pid + "-" + std::to_string(now) + "-3", false},
      {pid + "-" + std::to_string(now - 3600), true},
      {pid + "-soon", true},
      {std::to_string(::getpid() + 1) + "-" + std::to_string(now), true},
  };
  for (const Case& c : cases) {
    const fs::path moved = bundles() / (".delete-" + std::string(kDeckUuid) + "-" + c.suffix);
    fs::rename(deck_dir(kDeckUuid), moved);
    EXPECT_EQ(open(), "ok");
    EXPECT_EQ(fs::exists(moved), !c.settled) << c.suffix;
    // A settled tombstone with a row is moved back, so the bundle reappears in the deck directory.
    EXPECT_EQ(fs::exists(deck_dir(kDeckUuid) / "content-r3.bundle"), c.settled) << c.suffix;
    // An unsettled tombstone is put back by hand, so the next case starts from the same tree.
    if (!c.settled) fs::rename(moved, deck_dir(kDeckUuid));
  }
  // Without its row the deletion has committed, whoever made the tombstone.
  const fs::path committed =
      bundles() / (".delete-" + std::string(kDeckUuid) + "-" + cases[0].suffix);
  fs::rename(deck_dir(kDeckUuid), committed);
  sql("DELETE FROM decks");
  EXPECT_EQ(open(), "ok");
  EXPECT_TRUE(names(bundles()).empty());
}

// Against a database that was removed, truncated or restored empty every deck lacks its
// row, and reconciliation would erase every bundle. The store refuses instead, and keeps
// refusing until the operator restores the database or moves the tree away.
TEST_F(OpenStoreTest, LostDatabaseStopsTheStoreInsteadOfErasingTheBundles) {
  const fs::path database = root_.path() / "feruna-sync.sqlite3";
  // Aged two hours so the bundle is not taken for a first upload still committing within the last
  // hour.
  fs::last_write_time(deck_dir(kDeckUuid) / "content-r3.bundle",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  const std::string message = "invalid sync server metadata: sync server database " +
                              database.string() + " %s but " + bundles().string() +
                              " holds bundle files; restore the database or move " +
                              bundles().string() + " away";
  // Fills the one "%s" in the message with the database state that the store reports.
  auto refusal = [&](const std::string& state) {
    std::string text = message;
    return text.replace(text.find("%s"), 2, state);
  };
  EXPECT_EQ(open(), refusal("has no decks"));
  fs::remove(database);
  // Opening does not recreate the missing database, so the refusal repeats, as the existence check
  // below shows.
  EXPECT_EQ(open(), refusal("is missing or empty"));
  EXPECT_EQ(open(), refusal("is missing or empty"));
  EXPECT_FALSE(fs::exists(database));
  write_file(database, "");
  EXPECT_EQ(open(), refusal("is missing or empty"));
  // An empty file is treated like a missing database and is left empty.
  EXPECT_EQ(fs::file_size(database), 0u);
  EXPECT_EQ(read(deck_dir(kDeckUuid) / "content-r3.bundle"), "current");

  // Bundle files of the last hour may be a first upload committing right now.
  fs::remove(database);
  ASSERT_TRUE(open_database(root_.path()).ok());
  fs::last_write_time(deck_dir(kDeckUuid) / "content-r3.bundle", fs::file_time_type::clock::now());
  // With a bundle younger than an hour, the empty database is accepted.
  EXPECT_EQ(open(), "ok");
  insert_deck(kDeckUuid, 3);
  fs::last_write_time(deck_dir(kDeckUuid) / "content-r3.bundle",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  // Now that a row names revision 3, the aged bundle is kept.
  EXPECT_EQ(open(), "ok");
  EXPECT_EQ(names(deck_dir(kDeckUuid)), std::vector<std::string>{"content-r3.bundle"});
  // Without any bundle file, an empty database is simply a new server.
  sql("DELETE FROM decks");
  fs::remove(deck_dir(kDeckUuid) / "content-r3.bundle");
  // Only bundle files trigger the refusal. A stray non-bundle file does not.
  write_file(deck_dir(kDeckUuid) / "notes.txt", "not a bundle");
  EXPECT_EQ(open(), "ok");
}

TEST_F(OpenStoreTest, LookalikeTombstonesAreLeftAlone) {
  insert_deck(kDeckUuid, 3);
  const std::vector<std::string> lookalikes = {
      ".delete-" + std::string(kOtherDeck),                           // too short
      ".delete-" + std::string(36, 'z') + "-1-2",                     // not a UUID
      ".delete-" + std::string(kOtherDeck).substr(0, 35) + "-x-1-2",  // "-" not at byte 44
  };
  for (const std::string& name : lookalikes) fs::create_directory(bundles() / name);
  EXPECT_EQ(open(), "ok");
  // Four entries: the deck directory plus the three lookalikes, none of them touched.
  EXPECT_EQ(names(bundles()).size(), 4u);
}

TEST_F(OpenStoreTest, DeckDirectoriesAreReconciledWithTheirRows) {
  insert_deck(kDeckUuid, 3);
  // Revision 3 is in the row, so this revision-2 bundle and the abandoned upload are removed.
  write_file(deck_dir(kDeckUuid) / "content-r2.bundle", "superseded");
  write_file(deck_dir(kDeckUuid) / ".upload-1-0-content-0.tmp", "abandoned");
  fs::create_directories(deck_dir(kOtherDeck));
  write_file(deck_dir(kOtherDeck) / "content-r1.bundle", "no row, old");
  fs::last_write_time(deck_dir(kOtherDeck) / "content-r1.bundle",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  // A bundle with no row and younger than an hour survives, while the two-hour-old one beside it
  // is removed.
  write_file(deck_dir(kOtherDeck) / "content-r2.bundle", "no row, young");
  EXPECT_EQ(open(), "ok");
  EXPECT_EQ(names(deck_dir(kDeckUuid)), std::vector<std::string>{"content-r3.bundle"});
  EXPECT_EQ(names(deck_dir(kOtherDeck)), std::vector<std::string>{"content-r2.bundle"});
}

TEST_F(OpenStoreTest, RefusalsThatStickUntilRepairedByHand) {
  // Any symlink inside the bundles directory makes the store refuse to open.
  fs::create_directory_symlink(root_.path(), bundles() / "link");
  EXPECT_EQ(open(),
            "invalid sync server metadata: sync server bundle path must not be a symlink: " +
                (bundles() / "link").string());
  fs::remove(bundles() / "link");
  // An uppercase 35-character UUID in the database is refused on its length.
  insert_deck("0E8C4F9A-5D1B-4C3E-9F2A-7B6D5C4E3F2", 1);
  EXPECT_EQ(open(),
            "invalid sync server metadata: invalid deck UUID in database: UUID must "
            "contain 36 characters");
}

TEST_F(OpenStoreTest, HeldWriteLockIsBusy) {
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open((root_.path() / "feruna-sync.sqlite3").c_str(), &holder), SQLITE_OK);
  // BEGIN IMMEDIATE takes the database's write lock and holds it until the rollback.
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  auto opened = open_store(BundleStore(root_.path()), DatabaseOptions{50});
  ASSERT_FALSE(opened.ok());
  // A held lock is reported as busy rather than as a failure; once it is released, opening
  // succeeds.
  EXPECT_TRUE(opened.error().is_busy()) << opened.error().message();
  sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(holder);
  EXPECT_EQ(open(), "ok");
}

}  // namespace
}  // namespace feruna
