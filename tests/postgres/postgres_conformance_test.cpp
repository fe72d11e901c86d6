// The shared store suite against the PostgreSQL store, on a private cluster.

#include <gtest/gtest.h>

#include "postgres_test_database.h"
#include "sync/account_page_conformance.h"
#include "sync/deck_life_conformance.h"
#include "sync/login_conformance.h"
#include "sync/quota_conformance.h"
#include "sync/sync_store_conformance.h"

namespace feruna::testing {
namespace {

std::vector<StoreUnderTest> postgres_stores() {
  if (!shared_postgres_cluster().installed()) return {};
  return {StoreUnderTest{"postgresql", [](const std::filesystem::path&, UnixClock clock) {
                           return std::unique_ptr<SyncStore>(open_postgres_store(std::move(clock)));
                         }}};
}

INSTANTIATE_TEST_SUITE_P(Postgres, SyncStoreConformance, ::testing::ValuesIn(postgres_stores()),
                         [](const ::testing::TestParamInfo<StoreUnderTest>& info) {
                           return info.param.name;
                         });
// Without the PostgreSQL binaries nothing is instantiated; the test below says why.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(SyncStoreConformance);

TEST(PostgresCluster, StartsWhereThePackageIsInstalled) {
  testing_support::PostgresCluster& cluster = shared_postgres_cluster();
  if (!cluster.installed()) GTEST_SKIP() << cluster.problem();
  EXPECT_TRUE(cluster.running()) << cluster.problem();
}

}  // namespace
}  // namespace feruna::testing
