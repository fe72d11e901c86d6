/*
 * Measures a request's elapsed time and derives the method and route labels that the access log
 * and metrics print. Both label functions test head_read before route, so a request whose head was
 * not read is labelled "none" whatever its other fields hold.
 */
#include "server/served_request.h"

#include <algorithm>

namespace feruna {

namespace {

constexpr size_t kLoggedMethodMaxLength = 16;

// RFC 9110 tchar.
bool is_token_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::chrono::microseconds microseconds_since(std::chrono::steady_clock::time_point start) {
  // duration_cast truncates toward zero, so 1999 nanoseconds count as 1 microsecond.
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                               start);
}

std::string route_label(const ServedRequest& request) {
  if (!request.head_read) return "none";
  if (request.route == nullptr) return "unrouted";
  return "/" + std::string(request.route->pattern);
}

std::string_view access_log_method(const ServedRequest& request) {
  if (!request.head_read) return "none";
  if (request.route != nullptr) return request.route->method;
  const std::string_view method = request.method;
  // A sent method is kept only when it is non-empty, at most 16 characters long and made of tchar
  // only. "PATCH" is logged as is, while "GET /x" (space) and an empty method become "other".
  if (method.empty() || method.size() > kLoggedMethodMaxLength ||
      !std::all_of(method.begin(), method.end(), is_token_char)) {
    return "other";
  }
  return method;
}

}  // namespace feruna
