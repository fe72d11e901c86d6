#pragma once
// The route table: one row per method and path pattern, each with its handler.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "http/http_request.h"
#include "http/http_response.h"
#include "sync/sync_state.h"

namespace feruna {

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

// Every routed method and path. Rows cannot overlap.
std::span<const Route> route_table();

}  // namespace feruna
