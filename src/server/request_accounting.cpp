/*
 * Reports each served request: it is always counted in the metrics, and it is written as an access
 * log line only when the access log was switched on at construction.
 */
#include "server/request_accounting.h"

#include "api/upload_log.h"
#include "server/access_log_line.h"

namespace feruna {

void RequestAccounting::record(const ServedRequest& request) {
  metrics_.record(request);
  if (access_log_) write_log_line(access_log_line(request));
}

}  // namespace feruna
