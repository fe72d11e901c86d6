// A database that stalls, refuses or drops connections: every wait ends, what waiting can
// cure is Busy and the rest internal, and connections the server closed are replaced without
// a failure.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "postgres_test_database.h"
#include "sync/model/sync_service_error.h"
#include "sync/postgres/pg_connection.h"
#include "sync/postgres/pg_connection_pool.h"
#include "sync/postgres/pg_health_probe.h"
#include "sync/store_upload_fixture.h"

namespace feruna::testing {
namespace {

using std::chrono::milliseconds;

// Short waits, so that a lock or statement time-out ends a test quickly.
constexpr PgTimeouts kQuick{milliseconds(300), milliseconds(600)};
constexpr PgTimeouts kPatient{milliseconds(10'000), milliseconds(600)};

class PgFaults : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!shared_postgres_cluster().installed()) {
      GTEST_SKIP() << shared_postgres_cluster().problem();
    }
    url_ = fresh_postgres_database();
    admin_.emplace(connect(PgTimeouts{}));
    run(*admin_, "CREATE TABLE t (id INTEGER PRIMARY KEY, v INTEGER)");
    run(*admin_, "INSERT INTO t VALUES (1, 0), (2, 0)");
  }

  // A loaded machine may start a backend more slowly than a quick wait allows; what these
  // tests provoke comes after the connection, so a connection that timed out is tried again.
  PgConnection connect(const PgTimeouts& timeouts = kQuick, const std::string& extra = "") {
    for (int attempt = 1;; ++attempt) {
      auto connection = PgConnection::connect(url_ + extra, timeouts);
      if (connection) return std::move(connection).value();
      const bool timed_out =
          connection.error().message().find("no answer in time") != std::string::npos;
      if (!timed_out || attempt == kConnectAttempts) {
        throw std::runtime_error(connection.error().message());
      }
    }
  }
  static constexpr int kConnectAttempts = 20;
  static void run(PgConnection& db, std::string_view sql) {
    auto done = db.exec(sql);
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().message();
  }
  // The server process behind `db`.
  static int64_t backend_of(PgConnection& db) {
    return db.exec("SELECT pg_backend_pid()").value().integer(0, 0);
  }
  // Ends the server process and waits until it is gone.
  void terminate(int64_t backend) {
    run(*admin_, "SELECT pg_terminate_backend(" + std::to_string(backend) + ")");
    while (admin_->exec("SELECT 1 FROM pg_stat_activity WHERE pid = $1", {backend})->rows() > 0) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  // A role of its own for each test: roles belong to the whole cluster.
  std::string new_role(const std::string& limit) {
    static int count = 0;
    const std::string role = "limited_" + std::to_string(++count);
    run(*admin_, "CREATE ROLE " + role + " LOGIN CONNECTION LIMIT " + limit);
    return role;
  }
  // Waits until one statement of this database waits for a lock.
  void await_lock_waiter() {
    PgConnection watcher = connect(PgTimeouts{});
    while (watcher
               .exec("SELECT 1 FROM pg_stat_activity WHERE datname = current_database() AND "
                     "wait_event_type = 'Lock'")
               ->rows() == 0) {
      std::this_thread::sleep_for(milliseconds(10));
    }
  }

  std::string url_;
  std::optional<PgConnection> admin_;
};

struct Failure {
  const char* name;
  std::function<Result<PgResult, SyncStoreError>()> provoke;
  bool busy;
  std::string text;
};

void expect_failure(const Failure& c, Result<PgResult, SyncStoreError> outcome) {
  ASSERT_FALSE(outcome.ok()) << c.name;
  EXPECT_EQ(outcome.error().is_busy(), c.busy) << c.name;
  EXPECT_EQ(reduce_store_error(outcome.error(), PassThrough::Nothing).kind(),
            c.busy ? SyncServiceError::Kind::Busy : SyncServiceError::Kind::Internal)
      << c.name;
  EXPECT_NE(outcome.error().text().find(c.text), std::string::npos)
      << c.name << ": " << outcome.error().text();
  EXPECT_EQ(outcome.error().text().find('\n'), std::string::npos) << c.name;
}

TEST_F(PgFaults, WhatWaitingCuresIsBusyAndOtherErrorsAreInternal) {
  PgConnection holder = connect(PgTimeouts{});
  run(holder, "BEGIN");
  run(holder, "LOCK TABLE t IN ACCESS EXCLUSIVE MODE");
  PgConnection blocked = connect();
  PgConnection reader = connect(PgTimeouts{});
  const std::string single = new_role("1");
  PgConnection only = connect(kQuick, "&user=" + single);
  const Failure cases[] = {
      {"lock timeout", [&] { return blocked.exec("SELECT * FROM t"); }, true, "lock timeout"},
      {"statement timeout", [&] { return connect().exec("SELECT pg_sleep(30)"); }, true,
       "statement timeout"},
      {"too many connections",
       [&]() -> Result<PgResult, SyncStoreError> {
         // Refused at once; a long wait only keeps a slow backend start from timing out.
         FERUNA_TRY(auto second, PgConnection::connect(url_ + "&user=" + single, kPatient));
         return second.exec("SELECT 1");
       },
       true, "too many connections for role \"" + single + "\""},
      {"unreachable",
       [&]() -> Result<PgResult, SyncStoreError> {
         FERUNA_TRY(auto none, PgConnection::connect(url_ + "&host=/nonexistent", kQuick));
         return none.exec("SELECT 1");
       },
       true, "could not connect to PostgreSQL: "},
      {"syntax error", [&] { return reader.exec("SELEC 1"); }, false,
       "syntax error at or near \"SELEC\""},
      {"undefined table", [&] { return reader.exec("SELECT * FROM absent"); }, false,
       "relation \"absent\" does not exist"},
  };
  for (const Failure& c : cases) expect_failure(c, c.provoke());
  run(holder, "ROLLBACK");
  expect_failure({"unique violation", {}, false, "duplicate key value violates unique constraint"},
                 reader.exec("INSERT INTO t VALUES (1, 0)"));
}

TEST_F(PgFaults, SerialisationFailuresAndDeadlocksAreBusy) {
  PgConnection first = connect(PgTimeouts{});
  PgConnection second = connect(PgTimeouts{});
  run(first, "BEGIN ISOLATION LEVEL REPEATABLE READ");
  run(first, "SELECT * FROM t");
  run(second, "UPDATE t SET v = 1 WHERE id = 1");
  expect_failure({"serialisation", {}, true, "could not serialize access"},
                 first.exec("UPDATE t SET v = 2 WHERE id = 1"));
  run(first, "ROLLBACK");

  // Each holds one row and asks for the other's: PostgreSQL ends one of the two.
  run(first, "BEGIN");
  run(second, "BEGIN");
  run(first, "UPDATE t SET v = 3 WHERE id = 1");
  run(second, "UPDATE t SET v = 3 WHERE id = 2");
  Result<PgResult, SyncStoreError> crossed = make_err(SyncStoreError::database(""));
  std::thread waiting([&] { crossed = first.exec("UPDATE t SET v = 4 WHERE id = 2"); });
  auto other = second.exec("UPDATE t SET v = 4 WHERE id = 1");
  if (!other.ok()) run(second, "ROLLBACK");  // lets the first one go on
  waiting.join();
  ASSERT_NE(crossed.ok(), other.ok());
  expect_failure({"deadlock", {}, true, "deadlock detected"},
                 crossed.ok() ? std::move(other) : std::move(crossed));
}

TEST_F(PgFaults, AServerThatStopsAnsweringIsGivenUpByTheClient) {
  if (geteuid() != 0) GTEST_SKIP() << "stopping a server process needs root";
  // Connecting may take long on a busy machine; the answer deadline is what is tested.
  PgConnection db = connect(kPatient);
  const auto backend = static_cast<pid_t>(backend_of(db));
  // A stopped process runs no statement_timeout of its own: only the client's deadline ends it.
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  auto answer = db.exec("SELECT 1");
  kill(backend, SIGCONT);
  expect_failure({"stopped server", {}, true, "PostgreSQL did not answer in time"},
                 std::move(answer));
  EXPECT_FALSE(db.idle());
  expect_failure({"given up", {}, true, "the connection to PostgreSQL was given up"},
                 db.exec("SELECT 1"));
}

// Checks that come while one is waiting for its answer take that answer; the next check after
// a failure opens a new connection.
TEST_F(PgFaults, HealthChecksThatComeTogetherTakeOneAnswer) {
  if (geteuid() != 0) GTEST_SKIP() << "stopping a server process needs root";
  PgHealthProbe probe(url_, kPatient);
  ASSERT_TRUE(probe.check().ok());
  auto probes = admin_->exec(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
      "pid <> pg_backend_pid()");
  ASSERT_TRUE(probes.ok());
  ASSERT_EQ(probes->rows(), 1);
  const auto backend = static_cast<pid_t>(probes->integer(0, 0));
  ASSERT_EQ(kill(backend, SIGSTOP), 0);
  std::vector<std::thread> checks;
  std::atomic<int> busy = 0;
  const auto check = [&] { busy += probe.check().ok() ? 0 : 1; };
  checks.emplace_back(check);
  std::this_thread::sleep_for(milliseconds(100));
  for (int i = 0; i < 8; ++i) checks.emplace_back(check);
  for (auto& thread : checks) thread.join();
  kill(backend, SIGCONT);
  // The stopped process held up the first check, and with it every later one.
  EXPECT_EQ(busy.load(), 9);
  EXPECT_TRUE(probe.check().ok());
}

TEST_F(PgFaults, AReusedConnectionTheServerClosedIsReplacedOnlyBeforeItsFirstStatement) {
  PgConnectionPool pool(url_, 1, kQuick);
  int64_t backend = 0;
  {
    auto lease = pool.acquire();
    ASSERT_TRUE(lease.ok()) << lease.error().message();
    backend = backend_of(**lease);
  }
  auto lease = pool.acquire();
  ASSERT_TRUE(lease.ok()) << lease.error().message();
  terminate(backend);  // after the pool handed it out, before anything was sent
  auto first = (*lease)->exec("SELECT pg_backend_pid()");
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_NE(first->integer(0, 0), backend);

  // Once a statement ran, a lost connection ends the operation: the next could repeat a write.
  terminate(first->integer(0, 0));
  expect_failure({"lost after a statement", {}, true, "lost the connection to PostgreSQL: "},
                 (*lease)->exec("SELECT 1"));
}

TEST_F(PgFaults, PoolWaitsAreBoundedAndAConnectionLimitWaitsForAHandedBackConnection) {
  PgConnectionPool pool(url_, 1, kQuick);
  {
    auto held = pool.acquire();
    ASSERT_TRUE(held.ok());
    auto waiting = pool.acquire();
    ASSERT_FALSE(waiting.ok());
    EXPECT_TRUE(waiting.error().is_busy());
    EXPECT_EQ(waiting.error().text(), "no PostgreSQL connection became free in time");
  }
  const std::string pair = new_role("2");
  PgConnection outsider = connect(kQuick, "&user=" + pair);
  PgConnectionPool limited(url_ + "&user=" + pair, 4, PgTimeouts{});
  auto first = limited.acquire();
  ASSERT_TRUE(first.ok()) << first.error().message();
  std::optional<PgLease> held;
  held.emplace(std::move(first).value());
  // The server refuses a second connection of the pool; the caller waits for the first.
  std::thread late([&] {
    std::this_thread::sleep_for(milliseconds(200));
    held.reset();
  });
  auto second = limited.acquire();
  late.join();
  ASSERT_TRUE(second.ok()) << second.error().message();
  EXPECT_TRUE((*second)->exec("SELECT 1").ok());
}

TEST_F(PgFaults, StoreOperationsUnderAHeldLockAreBusyWhileHealthAnswers) {
  auto store = open_postgres_store(unix_seconds_now, url_, 1, PgTimeouts{milliseconds(2000)});
  SyncLimits limits;
  ASSERT_TRUE(store->upload_deck(Upload{}.request(), limits).ok());
  run(*admin_, "BEGIN");
  run(*admin_, "LOCK TABLE decks IN ACCESS EXCLUSIVE MODE");
  std::thread blocked([&] {
    // Holds the pool's one connection until its lock wait ends.
    auto listed = store->list_public_decks();
    ASSERT_FALSE(listed.ok());
    EXPECT_TRUE(listed.error().is_busy()) << listed.error().message();
  });
  await_lock_waiter();
  EXPECT_TRUE(store->check_health().ok());
  blocked.join();
  auto uploaded = store->upload_deck(Upload{.expected = "1"}.request(), limits);
  ASSERT_FALSE(uploaded.ok());
  EXPECT_EQ(reduce_store_error(uploaded.error(), PassThrough::UploadRejected),
            SyncServiceError::busy());
  run(*admin_, "ROLLBACK");
  EXPECT_TRUE(store->upload_deck(Upload{.expected = "1"}.request(), limits).ok());
}

TEST_F(PgFaults, EveryConnectionTheServerClosedIsReplacedWithoutAFailure) {
  auto store = open_postgres_store(unix_seconds_now, url_, 4);
  std::vector<std::thread> fill;
  for (int i = 0; i < 4; ++i) fill.emplace_back([&] { (void)store->list_public_decks(); });
  for (auto& thread : fill) thread.join();
  // What a restart does to the pool's connections and the health check's.
  auto others = admin_->exec(
      "SELECT pid FROM pg_stat_activity WHERE datname = current_database() AND "
      "pid <> pg_backend_pid()");
  ASSERT_TRUE(others.ok());
  ASSERT_GE(others->rows(), 2);
  for (int row = 0; row < others->rows(); ++row) terminate(others->integer(row, 0));
  for (int i = 0; i < 8; ++i) {
    auto listed = store->list_public_decks();
    EXPECT_TRUE(listed.ok()) << listed.error().message();
  }
  EXPECT_TRUE(store->check_health().ok());
}

}  // namespace
}  // namespace feruna::testing
