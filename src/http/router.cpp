/*
 * Matches request targets against route patterns segment by segment, and answers requests that no
 * row matches. RouteTarget splits the target once into views that point into the caller's string,
 * so that string must outlive it. match then copies the wildcard segment and the query into owned
 * strings in RouteParams, which may outlive the target. match_route and dispatch in the header
 * drive these for each request.
 */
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
  // The <= lets the segment after the last "/" be taken. Empty segments are dropped, so "/a//b/"
  // gives "a" and "b", and "" gives none.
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
  // Pattern segments are found the same way, skipping empty ones, so "/a/{uuid}" matches "/a/x/"
  // with wildcard "x".
  while (start <= pattern.size()) {
    size_t end = pattern.find('/', start);
    if (end == std::string_view::npos) end = pattern.size();
    if (end > start) {
      const std::string_view expected = pattern.substr(start, end - start);
      // More pattern segments than target segments means no match.
      if (index == segments.size()) return false;
      if (expected == kSegmentWildcard) {
        // With several wildcards in one pattern, the last one's segment is kept.
        found = segments[index];
      } else if (expected != segments[index]) {
        return false;
      }
      ++index;
    }
    start = end + 1;
  }
  // Target segments left over also mean no match.
  if (index != segments.size()) return false;
  // Written only on success; a pattern without a wildcard stores an empty string.
  wildcard = std::string(found);
  return true;
}

}  // namespace

HttpResponse response_of(HandlerAnswer answer) {
  if (answer) return std::move(answer).value();
  return std::move(answer).error();
}

RouteTarget::RouteTarget(std::string_view target) {
  const size_t question = target.find('?');
  segments_ = split_segments(target.substr(0, question));
  // Everything after the first "?" is the query, even when empty. Without "?", query_ stays unset,
  // so with_query rows see no query rather than an empty one.
  if (question != std::string_view::npos) query_ = target.substr(question + 1);
}

std::optional<RouteParams> RouteTarget::match(std::string_view pattern, bool with_query) const {
  RouteParams params;
  if (!matches(pattern, segments_, params.segment)) return std::nullopt;
  if (with_query && query_) params.query = std::string(*query_);
  return params;
}

HttpResponse unrouted_response(std::string_view method) {
  if (method == "GET" || method == "POST") {
    return text_response(ResponseStatus::NotFound, "not found");
  }
  return text_response(ResponseStatus::MethodNotAllowed, "method not allowed");
}

}  // namespace feruna
