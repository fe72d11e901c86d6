#pragma once
// Routes: rows of method, path pattern and handler, and the matching of a request to one.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/http_response.h"

namespace feruna {

class SyncState;

// What the router extracted from the target for the handler.
struct RouteParams {
  std::string segment;               // the path segment matched by "{uuid}", verbatim
  std::optional<std::string> query;  // set only for rows marked with_query, undecoded
};

// Handlers own the request, so that an upload body can move into its bundles.
using RouteHandler = HttpResponse (*)(SyncState& state, HttpRequest request,
                                      const RouteParams& params);

struct Route {
  std::string_view method;   // "GET", "POST" or "DELETE"
  std::string_view pattern;  // segments joined by "/"; "{uuid}" matches any one segment
  bool with_query;           // whether the handler receives the query
  RouteHandler handler;
};

struct RouteMatch {
  const Route* route;
  RouteParams params;
};

// Splits the target at its first "?" and the path into non-empty segments at "/", then
// finds the row of `table` with the same method (compared exactly) and segments (byte for
// byte), with the wildcard segment and (for rows marked with_query) the query; none when no
// row matches.
std::optional<RouteMatch> match_route(std::span<const Route> table, std::string_view method,
                                      std::string_view target);

// The matched row's answer, unchanged. Without a row: 404 "not found" for GET and POST,
// 405 "method not allowed" for DELETE and every other method.
HttpResponse dispatch(SyncState& state, HttpRequest request,
                      const std::optional<RouteMatch>& match);

}  // namespace feruna
