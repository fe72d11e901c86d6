/*
 * Builds one access-log line of space-separated key=value fields from a served request. The method
 * and route come from access_log_method and route_label, and elapsed time is truncated to whole
 * milliseconds, so 1999 microseconds gives elapsed_ms=1.
 */
#include "server/access_log_line.h"

namespace feruna {

std::string access_log_line(const ServedRequest& request) {
  std::string line = "feruna-sync-server phase=access method=";
  line.append(access_log_method(request));
  line.append(" route=").append(route_label(request));
  line.append(" status=").append(std::to_string(status_code(request.status)));
  line.append(" bytes=").append(std::to_string(request.response_body_bytes));
  line.append(" elapsed_ms=")
      .append(std::to_string(
          std::chrono::duration_cast<std::chrono::milliseconds>(request.elapsed).count()));
  line.append(" client=").append(request.client ? *request.client : "none");
  return line;
}

}  // namespace feruna
