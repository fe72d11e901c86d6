#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sync/sqlite/sqlite_connection.h"
#include "sync/store_test_support.h"

namespace feruna {
namespace {

constexpr std::string_view kCountMatching = "SELECT count(*) FROM t WHERE v = ?1";

SqliteConnection open_kept_test_database(const std::filesystem::path& path) {
  auto opened = SqliteConnection::open(path.string());
  EXPECT_TRUE(opened) << opened.error().message();
  return std::move(opened).value();
}

// The first column of the kept statement's first row, bound to `value` when given.
std::optional<int64_t> kept_count(SqliteConnection& db, std::optional<int64_t> value) {
  auto statement = db.prepare_kept(kCountMatching);
  if (!statement) {
    ADD_FAILURE() << statement.error().message();
    return std::nullopt;
  }
  if (value) statement->bind(1, *value);
  auto row = statement->step();
  if (!row || !row.value()) return std::nullopt;
  return statement->integer(0);
}

// A kept statement starts every use afresh: from its first row, with no parameter left
// bound from the last use, and over the rows as they are now.
TEST(SqliteKeptStatement, EveryUseStartsAfresh) {
  testing::TempDir work;
  SqliteConnection db = open_kept_test_database(work.path() / "kept.sqlite3");
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1), (1), (2);"));
  EXPECT_EQ(kept_count(db, 1), 2);
  EXPECT_EQ(kept_count(db, std::nullopt), 0);  // NULL matches nothing
  EXPECT_EQ(kept_count(db, 2), 1);
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
  EXPECT_EQ(kept_count(db, 2), 2);

  // Left after one row, the statement holds no read open: a transaction commits after it.
  {
    auto scan = db.prepare_kept("SELECT v FROM t ORDER BY v");
    ASSERT_TRUE(scan);
    ASSERT_TRUE(scan->step().value());
  }
  ASSERT_TRUE(db.begin(true));
  ASSERT_TRUE(db.exec("INSERT INTO t VALUES (3)"));
  ASSERT_TRUE(db.commit());
  auto scan = db.prepare_kept("SELECT v FROM t ORDER BY v");
  ASSERT_TRUE(scan);
  ASSERT_TRUE(scan->step().value());
  EXPECT_EQ(scan->integer(0), 1);
}

// A layout changed by another connection, or dropped by this one, is seen by the next use;
// a failed use leaves nothing behind for the following one.
TEST(SqliteKeptStatement, FollowsChangesOfTheLayout) {
  testing::TempDir work;
  const std::filesystem::path path = work.path() / "kept.sqlite3";
  SqliteConnection db = open_kept_test_database(path);
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (5);"));
  EXPECT_EQ(kept_count(db, 5), 1);

  SqliteConnection other = open_kept_test_database(path);
  ASSERT_TRUE(
      other.exec("DROP TABLE t; CREATE TABLE t (w TEXT, v INTEGER);"
                 "INSERT INTO t VALUES ('a', 5), ('b', 5);"));
  EXPECT_EQ(kept_count(db, 5), 2);

  // A kept statement on the table must not keep its own connection from dropping it.
  ASSERT_TRUE(db.exec("DROP TABLE t"));
  {
    auto missing = db.prepare_kept(kCountMatching);
    ASSERT_TRUE(missing);
    const auto failed = missing->step();
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().message().find("no such table: t"), std::string::npos)
        << failed.error().message();
  }
  ASSERT_TRUE(db.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (5);"));
  EXPECT_EQ(kept_count(db, 5), 1);
}

// Kept statements go with their connection, whether it is moved, replaced or destroyed; a
// connection that could not close because of one would show as a leak under the
// sanitizers.
TEST(SqliteKeptStatement, GoWithTheirConnection) {
  testing::TempDir work;
  const std::filesystem::path path = work.path() / "kept.sqlite3";
  std::optional<SqliteConnection> db(open_kept_test_database(path));
  ASSERT_TRUE(db->exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (4);"));
  EXPECT_EQ(kept_count(*db, 4), 1);
  SqliteConnection moved(std::move(*db));
  EXPECT_EQ(kept_count(moved, 4), 1);
  moved = open_kept_test_database(path);
  EXPECT_EQ(kept_count(moved, 4), 1);
  db.reset();

  SqliteConnection writer = open_kept_test_database(path);
  ASSERT_TRUE(writer.exec("BEGIN EXCLUSIVE; INSERT INTO t VALUES (4); COMMIT;"));
  EXPECT_EQ(kept_count(moved, 4), 2);
}

}  // namespace
}  // namespace feruna
