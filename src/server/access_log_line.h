#pragma once
// The access log: one standard-error line per answered request, with --access-log.

#include <string>

#include "server/served_request.h"

namespace feruna {

// "feruna-sync-server phase=access method={method} route={route} status={code}
// bytes={response body bytes} elapsed_ms={ms} client={address}", without a line end.
// The method is access_log_method's, the route route_label's, an unknown client "none".
std::string access_log_line(const ServedRequest& request);

}  // namespace feruna
