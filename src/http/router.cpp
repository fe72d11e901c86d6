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

// On a match, stores the segment that stood in for the wildcard. Walks the pattern in
// place: the table is matched on every request, so no pattern is split into a copy.
bool matches(std::string_view pattern, const std::vector<std::string_view>& segments,
             std::string& wildcard) {
  size_t index = 0;
  size_t start = 0;
  std::string_view found;
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) end = pattern.size();
    if (end > start) {
      const std::string_view expected = pattern.substr(start, end - start);
      if (index == segments.size()) return false;
      if (expected == kSegmentWildcard) {
        found = segments[index];
      } else if (expected != segments[index]) {
        return false;
      }
      ++index;
    }
    start = end + 1;
  }
  if (index != segments.size()) return false;
  wildcard = std::string(found);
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

std::optional<HttpResponse> check_head(SyncState& state, const HttpRequest& head,
                                       uint64_t body_length, RouteMatch& match) {
  if (match.route->head_check == nullptr) return std::nullopt;
  Result<Unit, HttpResponse> passed =
      match.route->head_check(state, head, body_length, match.params);
  if (passed) return std::nullopt;
  return std::move(passed).error();
}

HttpResponse dispatch(SyncState& state, HttpRequest request,
                      const std::optional<RouteMatch>& match) {
  if (!match) return unrouted(request.method);
  return match->route->handler(state, std::move(request), match->params);
}

}  // namespace feruna
