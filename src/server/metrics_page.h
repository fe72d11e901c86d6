#pragma once
// The metrics page and the answers of the metrics listener. Pure: values in, text out.

#include <functional>
#include <optional>
#include <string>

#include "http/http_request.h"
#include "http/http_response.h"
#include "server/request_metrics.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_metrics.h"

namespace feruna {

// feruna_sync_build_info, the request families, the store families, then the gauges
// feruna_sync_decks and feruna_sync_sessions when the store could count (without them a
// failed count shows as a store error).
std::string metrics_page(const RequestMetrics& requests, const SyncMetrics& store,
                         const std::optional<StoreCounts>& counts);

// GET "/metrics" (a query is ignored): 200 with page() as kPrometheusContentType.
// Anything else: 404 "not found"; the API is never served here.
HttpResponse metrics_answer(const HttpRequest& request, const std::function<std::string()>& page);

}  // namespace feruna
