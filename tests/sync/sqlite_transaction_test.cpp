/*
 * Checks that in_transaction commits a body that succeeds and rolls back one that fails, under
 * both deferred and immediate begins, and that a RollbackGuard undoes a hand-opened transaction
 * when an error returns early. Each test gets a fresh in-memory database holding one table t,
 * which rows() counts afterwards.
 */
#include "sync/sqlite/sqlite_transaction.h"

#include <gtest/gtest.h>

namespace feruna {
namespace {

class SqliteTransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = SqliteConnection::open(":memory:");
    ASSERT_TRUE(opened);
    db_.emplace(std::move(opened).value());
    ASSERT_TRUE(db_->exec("CREATE TABLE t (v INTEGER)"));
  }

  int64_t rows() {
    auto statement = db_->prepare("SELECT count(*) FROM t");
    EXPECT_TRUE(statement);
    EXPECT_TRUE(statement->step());
    return statement->integer(0);
  }

  std::optional<SqliteConnection> db_;
};

TEST_F(SqliteTransactionTest, CommitsOnSuccessAndRollsBackAFailedBody) {
  for (const TransactionBegin begin : {TransactionBegin::Deferred, TransactionBegin::Immediate}) {
    auto kept =
        in_transaction<int>(*db_, begin, [](SqliteConnection& db) -> Result<int, SyncStoreError> {
          FERUNA_RETURN_IF_ERROR(db.exec("INSERT INTO t VALUES (1)"));
          return 7;
        });
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept.value(), 7);
    auto failed = in_transaction<Unit>(*db_, begin, [](SqliteConnection& db) {
      EXPECT_TRUE(db.exec("INSERT INTO t VALUES (2)"));
      return db.exec("INSERT INTO missing VALUES (3)");
    });
    EXPECT_FALSE(failed);
  }
  // Each of the two loop passes commits exactly one row through kept and loses both rows of the
  // failed body, so 2 remain.
  EXPECT_EQ(rows(), 2);
  // No transaction is left open: a new one begins.
  EXPECT_TRUE(db_->exec("BEGIN"));
  db_->rollback_if_open();
}

Result<Unit, SyncStoreError> write_then_fail(SqliteConnection& db) {
  FERUNA_RETURN_IF_ERROR(db.exec("BEGIN IMMEDIATE"));
  // Made only after BEGIN IMMEDIATE succeeds, so a failed begin returns before any guard exists;
  // the error on the missing table then leaves through this guard's scope.
  const RollbackGuard guard(db);
  FERUNA_RETURN_IF_ERROR(db.exec("INSERT INTO t VALUES (1)"));
  FERUNA_RETURN_IF_ERROR(db.exec("INSERT INTO missing VALUES (2)"));
  return db.commit();
}

TEST_F(SqliteTransactionTest, GuardRollsBackOnAnEarlyReturn) {
  EXPECT_FALSE(write_then_fail(*db_));
  EXPECT_EQ(rows(), 0);
  // A plain BEGIN would fail if the guard had left the transaction open.
  EXPECT_TRUE(db_->exec("BEGIN"));
  db_->rollback_if_open();
}

}  // namespace
}  // namespace feruna
