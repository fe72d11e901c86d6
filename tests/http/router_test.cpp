#include <gtest/gtest.h>

#include "server/route_table.h"
#include "support/http_requests.h"
#include "sync/memory/memory_store.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

// Building a store touches no storage; routing health never reaches it.
SyncState state_with(StoreKind kind) {
  std::unique_ptr<SyncStore> store;
  if (kind == StoreKind::Memory) {
    store = std::make_unique<MemorySyncStore>();
  } else {
    store = std::make_unique<SqliteSyncStore>("/nonexistent/feruna-storage-root");
  }
  return SyncState(std::move(store), SyncLimits{}, PrivacyNoticeConfig{}, nullptr);
}

HttpRequest request(std::string method, std::string target) {
  return testing_support::make_request(std::move(method), std::move(target));
}

TEST(Router, HealthNamesTheStoreKindAndIgnoresTheQuery) {
  SyncState memory = state_with(StoreKind::Memory);
  SyncState sqlite = state_with(StoreKind::Sqlite);
  EXPECT_EQ(route(memory, request("GET", "/api/v1/health")),
            json_response(ResponseStatus::Ok, R"({"status":"ok","storage":"memory"})"));
  for (const char* target :
       {"/api/v1/health", "/api/v1/health?x=1", "api//v1/health/", "//api/v1/health?"}) {
    EXPECT_EQ(route(sqlite, request("GET", target)),
              json_response(ResponseStatus::Ok, R"({"status":"ok","storage":"sqlite"})"))
        << target;
  }
}

TEST(Router, UnroutedRequestsGet404Or405ByMethod) {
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
  SyncState state = state_with(StoreKind::Memory);
  for (const auto& c : cases) {
    EXPECT_EQ(route(state, request(c.method, c.target)), c.expected) << c.method << " " << c.target;
  }
}

HttpResponse answer(SyncState&, HttpRequest, const RouteParams&) {
  return text_response(ResponseStatus::Ok, "");
}

TEST(MatchRoute, MatchesSegmentsWildcardAndQuery) {
  static constexpr Route kTable[] = {
      {"GET", "", false, answer},
      {"GET", "api/v1/decks/{uuid}", false, answer},
      {"GET", "api/v1/decks/{uuid}/download", true, answer},
      {"DELETE", "api/v1/decks/{uuid}", false, answer},
  };
  const struct {
    const char* method;
    const char* target;
    const Route* row;  // null: no match
    const char* segment;
    std::optional<std::string> query;
  } cases[] = {
      {"GET", "/", &kTable[0], "", std::nullopt},
      {"GET", "?a=b", &kTable[0], "", std::nullopt},
      {"GET", "/api/v1/decks/ABC%20x", &kTable[1], "ABC%20x", std::nullopt},
      {"GET", "/api/v1/decks/u?q=1", &kTable[1], "u", std::nullopt},
      {"GET", "/api/v1/decks/u/download", &kTable[2], "u", std::nullopt},
      {"GET", "/api/v1/decks/u/download?", &kTable[2], "u", ""},
      {"GET", "/api/v1/decks/u/download?scope=shared&x=%41", &kTable[2], "u", "scope=shared&x=%41"},
      {"GET", "api/v1/decks/u/download?a?b", &kTable[2], "u", "a?b"},
      {"DELETE", "/api/v1/decks/u/", &kTable[3], "u", std::nullopt},
      {"GET", "/api/v1/decks/u/upload", nullptr, "", std::nullopt},
      {"POST", "/api/v1/decks/u/download", nullptr, "", std::nullopt},
      {"GET", "/api/v1/decks/u/download/extra", nullptr, "", std::nullopt},
      {"GET", "/api/v1/decks", nullptr, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<RouteMatch> match = match_route(kTable, c.method, c.target);
    if (c.row == nullptr) {
      EXPECT_FALSE(match.has_value()) << c.method << " " << c.target;
      continue;
    }
    ASSERT_TRUE(match.has_value()) << c.method << " " << c.target;
    EXPECT_EQ(match->route, c.row) << c.target;
    EXPECT_EQ(match->params.segment, c.segment) << c.target;
    EXPECT_EQ(match->params.query, c.query) << c.target;
  }
}

}  // namespace
}  // namespace feruna
