/*
 * Tests check_storage_health, which reports the first problem that would make every store
 * operation fail, and the KeptHealthConnections cache it can reuse between checks. Each case
 * builds a state in a fresh temporary root and compares the error text exactly. Other tests
 * confirm that a check writes nothing and that a kept connection is reused only while the database
 * file's stat is unchanged.
 */
#include "sync/sqlite/storage_health.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "sync/sqlite/sync_database.h"
#include "sync/store_test_support.h"

namespace feruna {
namespace {

namespace fs = std::filesystem;
using feruna::testing::TempDir;
using feruna::testing::write_file;

// Writes through a raw SQLite handle, bypassing the store, so schemas it would never create can be
// planted.
void run_sql(const fs::path& database, const char* sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// Opening through the store creates the database file and its schema, giving a known-good starting
// state.
void make_store(const fs::path& root) { ASSERT_TRUE(open_database(root).ok()); }

TEST(StorageHealth, NamesWhatWouldMakeEveryOperationFail) {
  struct Case {
    std::string label;
    std::function<void(const fs::path&)> prepare;
    std::string problem;  // empty: healthy; "{root}" stands for the root's path
  };
  // A missing root, an empty database file and schema version 2 all count as healthy, while
  // version 12, two version rows, wrong file kinds and a symlinked bundles directory do not.
  const Case cases[] = {
      {"fresh root", [](const fs::path&) {}, ""},
      {"root still to be made", [](const fs::path& root) { fs::remove(root); }, ""},
      {"root is a file",
       [](const fs::path& root) {
         fs::remove(root);
         write_file(root, "x");
       },
       "invalid sync server metadata: sync server storage path must be a directory: {root}"},
      {"working store",
       [](const fs::path& root) {
         make_store(root);
         fs::create_directory(root / "bundles");
       },
       ""},
      {"empty database file",
       [](const fs::path& root) { write_file(root / kDatabaseFileName, ""); }, ""},
      {"older version still migrates",
       [](const fs::path& root) {
         run_sql(root / kDatabaseFileName,
                 "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
                 "INSERT INTO sync_schema_version VALUES (2);");
       },
       ""},
      {"corrupt database",
       [](const fs::path& root) { write_file(root / kDatabaseFileName, std::string(8192, 'x')); },
       "sync server database error: file is not a database"},
      {"unsupported version",
       [](const fs::path& root) {
         run_sql(root / kDatabaseFileName,
                 "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
                 "INSERT INTO sync_schema_version VALUES (12);");
       },
       "invalid sync server metadata: unsupported sync server schema version"},
      {"two versions",
       [](const fs::path& root) {
         run_sql(root / kDatabaseFileName,
                 "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
                 "INSERT INTO sync_schema_version VALUES (1), (2);");
       },
       "invalid sync server metadata: unsupported sync server schema version"},
      {"database is a directory",
       [](const fs::path& root) { fs::create_directory(root / kDatabaseFileName); },
       "invalid sync server metadata: sync server storage path must be a file: "
       "{root}/feruna-sync.sqlite3"},
      {"bundles is a file",
       [](const fs::path& root) {
         make_store(root);
         write_file(root / "bundles", "x");
       },
       "invalid sync server metadata: sync server storage path must be a directory: "
       "{root}/bundles"},
      {"bundles is a link",
       [](const fs::path& root) {
         fs::create_directory(root / "elsewhere");
         fs::create_directory_symlink(root / "elsewhere", root / "bundles");
       },
       "invalid sync server metadata: sync server storage directory must not be a symlink: "
       "{root}/bundles"},
  };
  // TempDir makes a new root per case, so one case's files never reach the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir root;
    c.prepare(root.path());
    const auto checked = check_storage_health(root.path());
    if (c.problem.empty()) {
      EXPECT_TRUE(checked.ok()) << checked.error().message();
      continue;
    }
    ASSERT_FALSE(checked.ok());
    std::string expected = c.problem;
    // Only the first "{root}" is replaced, and 6 is its length; for example "{root}/bundles"
    // becomes the temporary path followed by "/bundles".
    if (const size_t at = expected.find("{root}"); at != std::string::npos) {
      expected.replace(at, 6, root.path().string());
    }
    EXPECT_EQ(checked.error().message(), expected);
  }
}

TEST(StorageHealth, OnlyLooks) {
  TempDir root;
  ASSERT_TRUE(check_storage_health(root.path()).ok());
  // Even on a fresh root the check creates neither the database nor the bundles directory.
  EXPECT_TRUE(fs::is_empty(root.path()));  // no database, no bundle tree
  write_file(root.path() / kDatabaseFileName, "");
  ASSERT_TRUE(check_storage_health(root.path()).ok());
  // The empty file is still zero bytes, so the check did not create a schema in it.
  EXPECT_EQ(fs::file_size(root.path() / kDatabaseFileName), 0u);
}

// A kept connection answers exactly as a fresh one would: after the database is replaced,
// or changed in place, the check sees the file as it is now.
TEST(StorageHealth, KeptConnectionsAnswerAsFreshOnesAfterEveryChange) {
  TempDir root;
  make_store(root.path());
  const fs::path database = root.path() / kDatabaseFileName;
  KeptHealthConnections kept;
  // Three checks in a row give the cache a connection to reuse for the unchanged file.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(check_storage_health(root.path(), &kept).ok());

  const fs::path good = root.path() / "good-copy";
  fs::copy_file(database, good);
  write_file(root.path() / "garbage", std::string(8192, 'x'));
  // Renaming over the database swaps in a new file rather than rewriting the old one, so a reused
  // connection would still see the old data.
  fs::rename(root.path() / "garbage", database);
  const auto replaced = check_storage_health(root.path(), &kept);
  ASSERT_FALSE(replaced.ok());
  // The kept connections must give the same error as a check run without any cache.
  EXPECT_EQ(replaced.error(), check_storage_health(root.path()).error());

  fs::rename(good, database);
  ASSERT_TRUE(check_storage_health(root.path(), &kept).ok());
  // This changes the file in place under the same name, the second way a kept connection could go
  // stale.
  run_sql(database,
          "DROP TABLE sync_schema_version;"
          "CREATE TABLE sync_schema_version (version INTEGER PRIMARY KEY);"
          "INSERT INTO sync_schema_version VALUES (12);");
  const auto changed = check_storage_health(root.path(), &kept);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().message(),
            "invalid sync server metadata: unsupported sync server schema version");
}

// A temporary table lives in one connection only, so it tells which one came back.
bool carries_marker(SqliteConnection& db) {
  return sqlite3_exec(db.handle(), "SELECT * FROM temp.kept_marker", nullptr, nullptr, nullptr) ==
         SQLITE_OK;
}

TEST(KeptHealthConnections, ReusesAConnectionOnlyForTheSameStateOfTheFile) {
  TempDir root;
  make_store(root.path());
  const std::string database = (root.path() / kDatabaseFileName).string();
  // Zero-initialized, then filled by stat; this snapshot is the key for reuse.
  struct stat before {};
  ASSERT_EQ(::stat(database.c_str(), &before), 0);
  KeptHealthConnections kept;
  // The marker table is temporary, so only this one connection sees it.
  auto first = kept.take(database, before, 1000);
  ASSERT_TRUE(first.ok());
  ASSERT_EQ(
      sqlite3_exec(first->handle(), "CREATE TEMP TABLE kept_marker (x)", nullptr, nullptr, nullptr),
      SQLITE_OK);
  kept.give_back(std::move(first).value(), before);
  auto again = kept.take(database, before, 1000);
  ASSERT_TRUE(again.ok());
  // Seeing the marker proves the same connection came back for the same stat.
  EXPECT_TRUE(carries_marker(*again));
  kept.give_back(std::move(again).value(), before);

  struct stat written = before;
  // Bumping only the nanosecond part of the modification time makes the file look written to
  // without touching it.
  ++written.st_mtim.tv_nsec;
  auto fresh = kept.take(database, written, 1000);
  ASSERT_TRUE(fresh.ok());
  EXPECT_FALSE(carries_marker(*fresh));
  // The connection kept for the earlier state was closed rather than kept for later.
  auto later = kept.take(database, before, 1000);
  ASSERT_TRUE(later.ok());
  // No marker here either, so the connection from the earlier state was not kept alongside the new
  // one.
  EXPECT_FALSE(carries_marker(*later));
}

}  // namespace
}  // namespace feruna
