#include <gtest/gtest.h>

#include "server/route_table.h"
#include "support/http_requests.h"
#include "sync/memory/memory_store.h"
#include "sync/sqlite/sqlite_sync_store.h"

namespace feruna {
namespace {

// Building a store touches no storage; routing health never reaches it.
SyncState state_with(std::unique_ptr<SyncStore> store) {
  return SyncState(std::move(store), SyncLimits{}, PrivacyNoticeConfig{}, nullptr);
}

SyncState memory_state() { return state_with(std::make_unique<MemorySyncStore>()); }

HttpRequest request(std::string method, std::string target) {
  return testing_support::make_request(std::move(method), std::move(target));
}

TEST(Router, HealthNamesTheStoreKindAndIgnoresTheQuery) {
  SyncState memory = memory_state();
  SyncState sqlite =
      state_with(std::make_unique<SqliteSyncStore>("/nonexistent/feruna-storage-root"));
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
  SyncState state = memory_state();
  for (const auto& c : cases) {
    EXPECT_EQ(route(state, request(c.method, c.target)), c.expected) << c.method << " " << c.target;
  }
}

HttpResponse answer(SyncState&, HttpRequest, const RouteParams&) {
  return text_response(ResponseStatus::Ok, "");
}

TEST(MatchRoute, MatchesSegmentsWildcardAndQuery) {
  static constexpr Route kTable[] = {
      {"GET", "", false, answer, BodyUse::Ignored, nullptr},
      {"GET", "api/v1/decks/{uuid}", false, answer, BodyUse::Ignored, nullptr},
      {"GET", "api/v1/decks/{uuid}/download", true, answer, BodyUse::Ignored, nullptr},
      {"DELETE", "api/v1/decks/{uuid}", false, answer, BodyUse::Ignored, nullptr},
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

// Admits heads that declare at most 4 body bytes and names the owner for the handler.
Result<Unit, HttpResponse> at_most_four(SyncState&, const HttpRequest&, uint64_t body_length,
                                        RouteParams& params) {
  if (body_length > 4) return make_err(text_response(ResponseStatus::PayloadTooLarge, "4"));
  params.owner_identity = "acct:ann@example.org";
  return Unit{};
}

HttpResponse echo_owner(SyncState&, HttpRequest, const RouteParams& params) {
  return text_response(ResponseStatus::Ok, params.owner_identity);
}

TEST(CheckHead, TheRowsCheckRefusesOrHandsItsFindingsToTheHandler) {
  static constexpr Route kTable[] = {
      {"POST", "checked", false, echo_owner, BodyUse::Buffered, at_most_four},
      {"POST", "open", false, echo_owner, BodyUse::Ignored, nullptr},
  };
  SyncState state = memory_state();
  std::optional<RouteMatch> refused = match_route(kTable, "POST", "/checked");
  ASSERT_TRUE(refused);
  EXPECT_EQ(check_head(state, request("POST", "/checked"), 5, *refused),
            text_response(ResponseStatus::PayloadTooLarge, "4"));
  std::optional<RouteMatch> passed = match_route(kTable, "POST", "/checked");
  EXPECT_EQ(check_head(state, request("POST", "/checked"), 4, *passed), std::nullopt);
  EXPECT_EQ(dispatch(state, request("POST", "/checked"), passed),
            text_response(ResponseStatus::Ok, "acct:ann@example.org"));
  std::optional<RouteMatch> open = match_route(kTable, "POST", "/open");
  EXPECT_EQ(check_head(state, request("POST", "/open"), UINT64_MAX, *open), std::nullopt);
  EXPECT_EQ(dispatch(state, request("POST", "/open"), open), text_response(ResponseStatus::Ok, ""));
}

}  // namespace
}  // namespace feruna
