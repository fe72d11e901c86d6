#include "http/router.h"

#include <optional>
#include <string_view>
#include <vector>

namespace feruna {

namespace {

constexpr std::string_view kSegmentWildcard = "{uuid}";

std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> segments;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) segments.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return segments;
}

// On a match, stores the segment that stood in for the wildcard.
bool matches(std::string_view pattern, const std::vector<std::string_view>& segments,
             std::string& wildcard) {
  const std::vector<std::string_view> expected = split_segments(pattern);
  if (expected.size() != segments.size()) return false;
  for (size_t i = 0; i < expected.size(); ++i) {
    if (expected[i] == kSegmentWildcard) {
      wildcard = std::string(segments[i]);
    } else if (expected[i] != segments[i]) {
      return false;
    }
  }
  return true;
}

HttpResponse unrouted(std::string_view method) {
  if (method == "GET" || method == "POST") {
    return text_response(ResponseStatus::NotFound, "not found");
  }
  return text_response(ResponseStatus::MethodNotAllowed, "method not allowed");
}

}  // namespace

std::optional<RouteMatch> match_route(std::span<const Route> table, std::string_view method,
                                      std::string_view target) {
  const size_t question = target.find('?');
  const std::vector<std::string_view> segments = split_segments(target.substr(0, question));
  for (const Route& row : table) {
    RouteParams params;
    if (row.method != method || !matches(row.pattern, segments, params.segment)) continue;
    if (row.with_query && question != std::string_view::npos) {
      params.query = std::string(target.substr(question + 1));
    }
    return RouteMatch{&row, std::move(params)};
  }
  return std::nullopt;
}

HttpResponse dispatch(SyncState& state, HttpRequest request,
                      const std::optional<RouteMatch>& match) {
  if (!match) return unrouted(request.method);
  return match->route->handler(state, std::move(request), match->params);
}

HttpResponse route(SyncState& state, HttpRequest request) {
  const std::optional<RouteMatch> match =
      match_route(route_table(), request.method, request.target);
  return dispatch(state, std::move(request), match);
}

}  // namespace feruna
