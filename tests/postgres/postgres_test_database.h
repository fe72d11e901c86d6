#pragma once
// One private PostgreSQL cluster for the whole test program, and a fresh empty database on
// it for every store a test makes, so that tests never see each other's rows.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/postgres_cluster.h"
#include "sync/postgres/postgres_sync_store.h"

namespace feruna::testing {

inline testing_support::PostgresCluster& shared_postgres_cluster() {
  static testing_support::PostgresCluster cluster;
  return cluster;
}

// The URL of a new empty database; throws (a test failure) when the cluster cannot serve one.
inline std::string fresh_postgres_database() {
  static std::atomic<int> counter = 0;
  testing_support::PostgresCluster& cluster = shared_postgres_cluster();
  const std::string name = "store_" + std::to_string(++counter);
  if (!cluster.running() || !cluster.create_database(name)) {
    throw std::runtime_error("no test database: " + cluster.problem());
  }
  return cluster.url(name);
}

// A store on `url` (a fresh database when empty); throws when it cannot open.
inline std::unique_ptr<PostgresSyncStore> open_postgres_store(UnixClock clock = unix_seconds_now,
                                                              std::string url = {},
                                                              size_t pool_size = 4,
                                                              PgTimeouts timeouts = {}) {
  if (url.empty()) url = fresh_postgres_database();
  auto store = PostgresSyncStore::open(url, pool_size, std::move(clock), timeouts);
  if (!store) throw std::runtime_error("store did not open: " + store.error().message());
  return std::move(store).value();
}

}  // namespace feruna::testing
