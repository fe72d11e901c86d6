#pragma once
// The server's route table: one row per method and path pattern, each with its handler.

#include <span>

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// The server's rows hand their handlers the shared SyncState.
using Route = BasicRoute<SyncState>;
using RouteMatch = BasicRouteMatch<SyncState>;

// Every routed method and path. Rows cannot overlap.
std::span<const Route> route_table();

// match_route() over route_table(), the row's head check and dispatch(): the answer to a
// request that was read whole.
HttpResponse route(SyncState& state, HttpRequest request);

}  // namespace feruna
