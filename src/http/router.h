#pragma once
// Picks the handler for a request by method and path segments.

#include <optional>
#include <span>
#include <string_view>

#include "http/http_request.h"
#include "http/http_response.h"
#include "server/route_table.h"
#include "sync/sync_state.h"

namespace feruna {

// Splits the target at its first "?" and the path into non-empty segments at "/", then
// finds the row of route_table() with the same method (compared exactly) and segments
// (byte for byte). Without a row: 404 "not found" for GET and POST, 405 "method not
// allowed" for DELETE and every other method. Returns the handler's answer unchanged.
HttpResponse route(SyncState& state, HttpRequest request);

struct RouteMatch {
  const Route* route;
  RouteParams params;
};

// The row of `table` for the method and target, with the wildcard segment and (for rows
// marked with_query) the query; none when no row matches.
std::optional<RouteMatch> match_route(std::span<const Route> table, std::string_view method,
                                      std::string_view target);

// route() for a request already matched (match_route over route_table(), on the same
// method and target), so that a caller that needs the row itself matches only once.
HttpResponse dispatch(SyncState& state, HttpRequest request,
                      const std::optional<RouteMatch>& match);

}  // namespace feruna
