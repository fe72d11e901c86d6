/*
 * Tests the route table. match_route picks a row by method and by slash-separated path segments.
 * check_head runs a row's optional head check before any body is read, and dispatch calls the
 * matched handler or answers a request that matched nothing. Rows are BasicRoute<Calls>, so every
 * handler and check gets the same Calls object, and the tests count invocations through it. Row
 * fields are method, pattern, a flag that lets the query string reach params.query, handler, a
 * BodyUse value and the head check.
 */
#include "http/router.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "support/http_requests.h"

namespace feruna {
namespace {

// The router hands its handlers whatever the table's rows name; here, a count of calls.
struct Calls {
  // Raised once by each handler and head-check call below.
  int count = 0;
};

using TestRoute = BasicRoute<Calls>;

HttpRequest request(std::string method, std::string target) {
  return testing_support::make_request(std::move(method), std::move(target));
}

// Lets the tests pass a plain array, which converts to the span.
std::optional<BasicRouteMatch<Calls>> match(std::span<const TestRoute> table,
                                            std::string_view method, std::string_view target) {
  return match_route(table, method, target);
}

// Counts the call and answers Ok with an empty body, whatever the route.
HandlerAnswer answer(Calls& calls, HttpRequest, const RouteParams&) {
  ++calls.count;
  return text_response(ResponseStatus::Ok, "");
}

TEST(MatchRoute, MatchesSegmentsWildcardAndQuery) {
  // The empty pattern matches the root, and {uuid} captures one segment into params.segment; only
  // the download row keeps its query.
  static constexpr TestRoute kTable[] = {
      {"GET", "", false, answer, BodyUse::Ignored, nullptr},
      {"GET", "api/v1/decks/{uuid}", false, answer, BodyUse::Ignored, nullptr},
      {"GET", "api/v1/decks/{uuid}/download", true, answer, BodyUse::Ignored, nullptr},
      {"DELETE", "api/v1/decks/{uuid}", false, answer, BodyUse::Ignored, nullptr},
  };
  const struct {
    const char* method;
    const char* target;
    const TestRoute* row;  // null: no match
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
  // Leading and trailing slashes are optional, and the query starts at the first "?", so "a?b"
  // survives whole. An empty query after "?" is "", not nullopt. Captured segments stay
  // percent-encoded. A path with extra, missing or different segments, or a method with no row for
  // it, finds nothing.
  for (const auto& c : cases) {
    const auto found = match(kTable, c.method, c.target);
    if (c.row == nullptr) {
      EXPECT_FALSE(found.has_value()) << c.method << " " << c.target;
      continue;
    }
    ASSERT_TRUE(found.has_value()) << c.method << " " << c.target;
    // The row is compared by address, so the match must point into kTable itself.
    EXPECT_EQ(found->route, c.row) << c.target;
    EXPECT_EQ(found->params.segment, c.segment) << c.target;
    EXPECT_EQ(found->params.query, c.query) << c.target;
  }
}

// Admits heads that declare at most 4 body bytes and names the owner for the handler.
Result<Unit, HttpResponse> at_most_four(Calls& calls, const HttpRequest&, uint64_t body_length,
                                        RouteParams& params) {
  // Counting here too lets the final total show that the check ran once per check_head call on
  // /checked.
  ++calls.count;
  if (body_length > 4) return make_err(text_response(ResponseStatus::PayloadTooLarge, "4"));
  // Whatever the check writes into params reaches the handler, which echo_owner shows.
  params.owner_identity = "acct:ann@example.org";
  return Unit{};
}

HandlerAnswer echo_owner(Calls& calls, HttpRequest, const RouteParams& params) {
  ++calls.count;
  return text_response(ResponseStatus::Ok, params.owner_identity);
}

TEST(CheckHead, TheRowsCheckRefusesOrHandsItsFindingsToTheHandler) {
  static constexpr TestRoute kTable[] = {
      {"POST", "checked", false, echo_owner, BodyUse::Streamed, at_most_four},
      {"POST", "open", false, echo_owner, BodyUse::Ignored, nullptr},
  };
  Calls calls;
  auto refused = match(kTable, "POST", "/checked");
  ASSERT_TRUE(refused);
  // Five declared bytes exceed the limit, so check_head returns the check's own refusal as the
  // answer.
  EXPECT_EQ(check_head(calls, request("POST", "/checked"), 5, *refused),
            text_response(ResponseStatus::PayloadTooLarge, "4"));
  auto passed = match(kTable, "POST", "/checked");
  // Four bytes pass, and check_head stores the owner in passed's params; dispatch on that same
  // match then echoes it, so check_head must come first.
  EXPECT_EQ(check_head(calls, request("POST", "/checked"), 4, *passed), std::nullopt);
  EXPECT_EQ(dispatch(calls, request("POST", "/checked"), passed),
            text_response(ResponseStatus::Ok, "acct:ann@example.org"));
  auto open = match(kTable, "POST", "/open");
  // A row without a head check admits any declared length, even UINT64_MAX.
  EXPECT_EQ(check_head(calls, request("POST", "/open"), UINT64_MAX, *open), std::nullopt);
  EXPECT_EQ(dispatch(calls, request("POST", "/open"), open), text_response(ResponseStatus::Ok, ""));
  // Two head checks on /checked plus two handler calls; the /open row has no check to count.
  EXPECT_EQ(calls.count, 4);
}

// Leaves early through FERUNA_TRY when the query is missing.
Result<std::string, HttpResponse> required_query(const RouteParams& params) {
  if (!params.query) return make_err(text_response(ResponseStatus::BadRequest, "no query"));
  return *params.query;
}

HandlerAnswer echo_query(Calls&, HttpRequest, const RouteParams& params) {
  // An error from required_query makes echo_query return that response at once; otherwise the
  // string is bound to query.
  FERUNA_TRY(const std::string query, required_query(params));
  return text_response(ResponseStatus::Ok, query);
}

TEST(Dispatch, SendsEitherSideOfTheAnswerAndAnswersUnroutedRequestsByMethod) {
  static constexpr TestRoute kTable[] = {
      {"GET", "echo", true, echo_query, BodyUse::Ignored, nullptr},
  };
  // In these cases an unmatched GET or POST gets 404 and an unmatched DELETE or PUT gets 405. The
  // status follows the method, not whether the path has some row, as POST /echo shows.
  const struct {
    const char* method;
    const char* target;
    HttpResponse expected;
  } cases[] = {
      {"GET", "/echo?a=b", text_response(ResponseStatus::Ok, "a=b")},
      {"GET", "/echo", text_response(ResponseStatus::BadRequest, "no query")},
      {"GET", "/other", text_response(ResponseStatus::NotFound, "not found")},
      {"POST", "/echo", text_response(ResponseStatus::NotFound, "not found")},
      {"DELETE", "/echo", text_response(ResponseStatus::MethodNotAllowed, "method not allowed")},
      {"PUT", "/echo", text_response(ResponseStatus::MethodNotAllowed, "method not allowed")},
  };
  Calls calls;
  for (const auto& c : cases) {
    // The match result goes straight in, so dispatch itself must answer an empty optional.
    EXPECT_EQ(dispatch(calls, request(c.method, c.target), match(kTable, c.method, c.target)),
              c.expected)
        << c.method << " " << c.target;
  }
}

}  // namespace
}  // namespace feruna
