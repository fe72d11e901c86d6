#pragma once
// GET /api/v1/health: liveness and the kind of store, without touching the store.

#include "sync/sync_state.h"
#include "sync_http/http_request.h"
#include "sync_http/http_response.h"
#include "sync_http/route_table.h"

namespace feruna {

// 200 JSON {"status":"ok","storage":"memory"} or the same with "sqlite".
HttpResponse health_check(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
