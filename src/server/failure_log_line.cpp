/*
 * Builds the standard-error line for answers that failed on the server's side. failure_log_line
 * admits only a 500, or a 503 that carries a log_reason, and takes the method and route from the
 * access log's helpers. failure_reason picks the reason text, and one_line_log_text flattens it
 * after clean_log_text has run.
 */
#include "server/failure_log_line.h"

#include "api/upload_log.h"

namespace feruna {

std::string one_line_log_text(const std::string& text) {
  const std::string cleaned = clean_log_text(text);
  std::string line;
  for (char c : cleaned) {
    // A space is dropped when nothing is kept yet or the last kept character is a space. So "  a
    // b " keeps "a b " here, and the trailing space is popped below to give "a b".
    if (c == ' ' && (line.empty() || line.back() == ' ')) continue;
    line += c;
  }
  if (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

namespace {

std::string failure_reason(const HttpResponse& response) {
  if (!response.log_reason.empty()) return one_line_log_text(response.log_reason);
  const auto type = response.headers.find("content-type");
  // starts_with also accepts a charset suffix such as "text/plain; charset=utf-8". A file body or
  // an empty body falls through to "unknown".
  const bool text = type != response.headers.end() && type->second.starts_with("text/plain");
  if (text && !response.file_body && !response.body.empty())
    return one_line_log_text(response.body);
  return "unknown";
}

}  // namespace

std::optional<std::string> failure_log_line(const ServedRequest& request,
                                            const HttpResponse& response) {
  const bool internal = response.status == ResponseStatus::InternalServerError;
  const bool store_busy =
      response.status == ResponseStatus::ServiceUnavailable && !response.log_reason.empty();
  if (!internal && !store_busy) return std::nullopt;
  std::string line = "feruna-sync-server phase=failure method=";
  line.append(access_log_method(request));
  line.append(" route=").append(route_label(request));
  line.append(" status=").append(std::to_string(status_code(response.status)));
  line.append(" reason=").append(failure_reason(response));
  return line;
}

}  // namespace feruna
