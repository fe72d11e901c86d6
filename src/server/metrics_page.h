#pragma once
// The metrics page and the answers of the metrics listener. Pure: values in, text out.

#include <functional>
#include <optional>
#include <string>

#include "base/process_stats.h"
#include "http/http_request.h"
#include "http/http_response.h"
#include "server/request_load.h"
#include "server/request_metrics.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_metrics.h"
#include "web/login_outcomes.h"

namespace feruna {

// What one scrape shows, each read at that moment.
struct MetricsSources {
  const RequestMetrics& requests;
  const SyncMetrics& store;
  const LoginOutcomes& logins;
  RequestLoad load;
  std::optional<ProcessStats> process;  // absent when /proc could not be read
  std::optional<StoreCounts> counts;    // absent when the store could not count
};

// feruna_sync_build_info; the process_* families when read; the request families, the
// gauges of the load and its limits, the store and login families; then the gauges
// feruna_sync_decks, feruna_sync_sessions and feruna_sync_stored_bytes when the store could
// count (without them a failed count shows as a store error).
std::string metrics_page(const MetricsSources& sources);

// GET "/metrics" (a query is ignored): 200 with page() as kPrometheusContentType.
// Anything else: 404 "not found"; the API is never served here.
HttpResponse metrics_answer(const HttpRequest& request, const std::function<std::string()>& page);

}  // namespace feruna
