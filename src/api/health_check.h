#pragma once
// GET /api/v1/health: liveness, the kind of store, and whether the store can work.

#include "http/http_request.h"
#include "http/http_response.h"
#include "http/router.h"
#include "sync/sync_state.h"

namespace feruna {

// 200 JSON {"status":"ok","storage":"memory"} or the same with "sqlite" while the store can
// work. When its cheap check fails (SyncState::health_problem), 503 JSON
// {"status":"unavailable","storage":"sqlite","problem":"{message}"}, so that monitors and
// proxies see a store that would fail every request. Once the process is stopping, 503 with
// the problem "server is stopping", whatever the store's state. The problem is the
// store's public text (no directories); a store's answer carries its whole text as the
// log reason.
HandlerAnswer health_check(SyncState& state, HttpRequest request, const RouteParams& params);

}  // namespace feruna
