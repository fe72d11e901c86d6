// The shared store suite, run against the memory and SQLite stores.

#include <gtest/gtest.h>

#include "account_page_conformance.h"
#include "deck_life_conformance.h"
#include "login_conformance.h"
#include "quota_conformance.h"
#include "sync/memory/memory_store.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync_store_conformance.h"

namespace feruna::testing {
namespace {

// Runs the shared SyncStoreConformance suite once per store, and the last lambda names each
// instance "sqlite" or "memory".
INSTANTIATE_TEST_SUITE_P(
    Stores, SyncStoreConformance,
    ::testing::Values(StoreUnderTest{"sqlite",
                                     [](const std::filesystem::path& root, UnixClock clock) {
                                       // The SQLite store lives under the test's root, with
                                       // default DatabaseOptions and the injected clock.
                                       return std::make_unique<SqliteSyncStore>(
                                           root, DatabaseOptions{}, std::move(clock));
                                     }},
                      StoreUnderTest{"memory",
                                     [](const std::filesystem::path&, UnixClock clock) {
                                       // The memory store ignores the root, and its three false
                                       // flags mark it as having no per-deck revisions, no quota
                                       // enforcement and no refusal of invalid bundles.
                                       return std::make_unique<MemorySyncStore>(std::move(clock));
                                     },
                                     /*revisions_per_deck=*/false, /*enforces_quotas=*/false,
                                     /*refuses_invalid_bundles=*/false}),
    [](const ::testing::TestParamInfo<StoreUnderTest>& info) { return info.param.name; });

}  // namespace
}  // namespace feruna::testing
