/*
 * Routes requests through a SyncState built around an in-memory or an SQLite store and compares
 * whole responses. The health route answers with JSON naming the store kind, and targets that
 * match nothing get a plain-text 404 or 405.
 */
#include "server/route_table.h"

#include <gtest/gtest.h>

#include "support/http_requests.h"
#include "sync/memory/memory_store.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

// Building a store touches no storage; routing health never reaches it.
SyncState state_with(std::unique_ptr<SyncStore> store) {
  // Default limits, a default privacy notice and a null last argument are enough because only
  // routing is exercised.
  return SyncState(std::move(store), SyncLimits{}, PrivacyNoticeConfig{}, nullptr);
}

SyncState memory_state() { return state_with(std::make_unique<MemorySyncStore>()); }

HttpRequest request(std::string method, std::string target) {
  return testing_support::make_request(std::move(method), std::move(target));
}

TEST(RouteTable, HealthNamesTheStoreKindAndIgnoresTheQuery) {
  SyncState memory = memory_state();
  // The storage root is never created, yet health still reports sqlite, so the answer depends on
  // the store kind alone.
  SyncState sqlite =
      state_with(std::make_unique<SqliteSyncStore>("/nonexistent/feruna-storage-root"));
  EXPECT_EQ(route(memory, request("GET", "/api/v1/health")),
            json_response(ResponseStatus::Ok, R"({"status":"ok","storage":"memory"})"));
  // Repeated slashes, a missing leading slash, a trailing slash and an empty or non-empty query
  // all still reach health.
  for (const char* target :
       {"/api/v1/health", "/api/v1/health?x=1", "api//v1/health/", "//api/v1/health?"}) {
    EXPECT_EQ(route(sqlite, request("GET", target)),
              json_response(ResponseStatus::Ok, R"({"status":"ok","storage":"sqlite"})"))
        << target;
  }
}

// GET and POST on an unknown path get 404. Any other method gets 405 whatever the path, and that
// includes lower-case get. Paths match case-sensitively and percent escapes are not decoded.
TEST(RouteTable, UnroutedRequestsGet404Or405ByMethod) {
  const HttpResponse not_found = text_response(ResponseStatus::NotFound, "not found");
  const HttpResponse not_allowed =
      text_response(ResponseStatus::MethodNotAllowed, "method not allowed");
  const struct {
    const char* method;
    const char* target;
    const HttpResponse& expected;
  } cases[] = {
      {"GET", "/API/v1/health", not_found},
      {"GET", "/api/v1/health/extra", not_found},
      {"GET", "/api/v1/%68ealth", not_found},
      {"GET", "/api/v1/decks/x/download/extra", not_found},
      {"GET", "/nothing", not_found},
      {"POST", "/api/v1/health", not_found},
      {"POST", "/auth/fedi/callback", not_found},
      {"DELETE", "/api/v1/health", not_allowed},
      {"DELETE", "/api/v1/decks", not_allowed},
      {"HEAD", "/api/v1/health", not_allowed},
      {"PUT", "/api/v1/decks/x", not_allowed},
      {"OPTIONS", "*", not_allowed},
      {"get", "/api/v1/health", not_allowed},
  };
  SyncState state = memory_state();
  for (const auto& c : cases) {
    EXPECT_EQ(route(state, request(c.method, c.target)), c.expected) << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace feruna
