#pragma once
// The standard-error line of a request that failed on the server's side, written whether
// or not the access log is on, so that an operator sees why a store answers 500 or 503.

#include <optional>
#include <string>

#include "http/http_response.h"
#include "server/served_request.h"

namespace feruna {

// `text` on one line: clean_log_text's, with each run of spaces folded to one and none at
// either end.
std::string one_line_log_text(const std::string& text);

// For every 500, and for a 503 that carries a log reason (a store that is busy or cannot
// work; the request limits' 503 carry none): "feruna-sync-server phase=failure
// method={method} route={route} status={code} reason={reason}", without a line end. The
// method and route are the access log's; the reason is the response's log_reason, else
// its body when that is plain text, else "unknown", folded onto one line (control and
// white-space characters become one space). Nothing of the target or the headers is
// written, so no query string or token reaches the line. None for any other answer.
std::optional<std::string> failure_log_line(const ServedRequest& request,
                                            const HttpResponse& response);

}  // namespace feruna
