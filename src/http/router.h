#pragma once
// Routes: rows of method, path pattern and handler, and the matching of a request to one.
// The rows are templates over what their handlers work on (the server's state), so that the
// wire knows nothing of it.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "http/body_sink.h"
#include "http/http_request.h"
#include "http/http_response.h"

namespace feruna {

// What the router extracted from the target for the handler.
struct RouteParams {
  std::string segment;               // the path segment matched by "{uuid}", verbatim
  std::optional<std::string> query;  // set only for rows marked with_query, undecoded
  std::string owner_identity;        // set by a head check that authenticated the request
  // Set by the head check of a Streamed row: where the body goes. Shared with the handler,
  // which reads what the sink made of the body.
  std::shared_ptr<BodySink> body_sink;
};

// A handler's answer. Both sides are sent alike; the error side lets a refusal met deep in
// the handler leave it through FERUNA_TRY.
using HandlerAnswer = Result<HttpResponse, HttpResponse>;

// The response either side of `answer` holds.
HttpResponse response_of(HandlerAnswer answer);

// Handlers own the request, so that an upload body can move into its bundles.
template <typename Context>
using RouteHandler = HandlerAnswer (*)(Context& context, HttpRequest request,
                                       const RouteParams& params);

// What a row does with a request body.
enum class BodyUse {
  // Never read: the handler answers from the head alone, and a body the client sends
  // anyway is discarded while the connection closes.
  Ignored,
  // Read into memory, at most kMaxSmallBodyBytes, within the head's own deadline.
  Small,
  // Handed to the sink the head check put in RouteParams (without one, read into memory), a
  // piece at a time, up to the request body limit, after the head check passed and the
  // declared length was reserved from the budget all such bodies share.
  Streamed,
};

// The most a Small body may hold: a browser form is a few hundred bytes.
inline constexpr uint64_t kMaxSmallBodyBytes = 65536;

// Decides from the head alone, before any body byte is read, whether the request may go
// on; `body_length` is the declared Content-Length. May fill `params` for the handler.
template <typename Context>
using HeadCheck = Result<Unit, HttpResponse> (*)(Context& context, const HttpRequest& head,
                                                 uint64_t body_length, RouteParams& params);

template <typename Context>
struct BasicRoute {
  std::string_view method;   // "GET", "POST" or "DELETE"
  std::string_view pattern;  // segments joined by "/"; "{uuid}" matches any one segment
  bool with_query;           // whether the handler receives the query
  RouteHandler<Context> handler;
  BodyUse body;
  HeadCheck<Context> head_check;  // null: every head may go on
};

template <typename Context>
struct BasicRouteMatch {
  const BasicRoute<Context>* route;
  RouteParams params;
};

// A request target split once, at its first "?" and the path into non-empty segments at
// "/", to be matched against every row.
class RouteTarget {
 public:
  explicit RouteTarget(std::string_view target);

  // The params when `pattern` has the same segments (byte for byte, "{uuid}" standing for
  // any one); the query is kept only for rows marked with_query. None when it differs.
  std::optional<RouteParams> match(std::string_view pattern, bool with_query) const;

 private:
  std::vector<std::string_view> segments_;
  std::optional<std::string_view> query_;
};

// 404 "not found" for GET and POST, 405 "method not allowed" for DELETE and every other
// method: the answer to a request that no row matches.
HttpResponse unrouted_response(std::string_view method);

// The row of `table` with the same method (compared exactly) and a matching target; none
// when no row matches.
template <typename Context>
std::optional<BasicRouteMatch<Context>> match_route(std::span<const BasicRoute<Context>> table,
                                                    std::string_view method,
                                                    std::string_view target) {
  const RouteTarget split(target);
  for (const BasicRoute<Context>& row : table) {
    if (row.method != method) continue;
    if (std::optional<RouteParams> params = split.match(row.pattern, row.with_query)) {
      return BasicRouteMatch<Context>{&row, std::move(*params)};
    }
  }
  return std::nullopt;
}

// The refusal of the matched row's head check; none when it has no check or the check
// passed (its findings are then in match.params).
template <typename Context>
std::optional<HttpResponse> check_head(Context& context, const HttpRequest& head,
                                       uint64_t body_length, BasicRouteMatch<Context>& match) {
  if (match.route->head_check == nullptr) return std::nullopt;
  Result<Unit, HttpResponse> passed =
      match.route->head_check(context, head, body_length, match.params);
  if (passed) return std::nullopt;
  return std::move(passed).error();
}

// The matched row's answer, unchanged; its head check must have passed. Without a row, the
// unrouted_response.
template <typename Context>
HttpResponse dispatch(Context& context, HttpRequest request,
                      const std::optional<BasicRouteMatch<Context>>& match) {
  if (!match) return unrouted_response(request.method);
  return response_of(match->route->handler(context, std::move(request), match->params));
}

}  // namespace feruna
