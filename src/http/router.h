#pragma once
// Routes: rows of method, path pattern and handler, and the matching of a request to one.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "http/http_request.h"
#include "http/http_response.h"

namespace feruna {

class SyncState;

// What the router extracted from the target for the handler.
struct RouteParams {
  std::string segment;               // the path segment matched by "{uuid}", verbatim
  std::optional<std::string> query;  // set only for rows marked with_query, undecoded
  std::string owner_identity;        // set by a head check that authenticated the request
};

// Handlers own the request, so that an upload body can move into its bundles.
using RouteHandler = HttpResponse (*)(SyncState& state, HttpRequest request,
                                      const RouteParams& params);

// What a row does with a request body.
enum class BodyUse {
  // Never read: the handler answers from the head alone, and a body the client sends
  // anyway is discarded while the connection closes.
  Ignored,
  // Read into memory, at most kMaxSmallBodyBytes, within the head's own deadline.
  Small,
  // Read into memory up to the request body limit, after the head check passed and the
  // declared length was reserved from the memory all bodies share.
  Buffered,
};

// The most a Small body may hold: a browser form is a few hundred bytes.
inline constexpr uint64_t kMaxSmallBodyBytes = 65536;

// Decides from the head alone, before any body byte is read, whether the request may go
// on; `body_length` is the declared Content-Length. May fill `params` for the handler.
using HeadCheck = Result<Unit, HttpResponse> (*)(SyncState& state, const HttpRequest& head,
                                                 uint64_t body_length, RouteParams& params);

struct Route {
  std::string_view method;   // "GET", "POST" or "DELETE"
  std::string_view pattern;  // segments joined by "/"; "{uuid}" matches any one segment
  bool with_query;           // whether the handler receives the query
  RouteHandler handler;
  BodyUse body;
  HeadCheck head_check;  // null: every head may go on
};

struct RouteMatch {
  const Route* route;
  RouteParams params;
};

// Splits the target at its first "?" and the path into non-empty segments at "/", then
// finds the row of `table` with the same method (compared exactly) and segments (byte for
// byte), with the wildcard segment and (for rows marked with_query) the query; none when no
// row matches.
std::optional<RouteMatch> match_route(std::span<const Route> table, std::string_view method,
                                      std::string_view target);

// The refusal of the matched row's head check; none when it has no check or the check
// passed (its findings are then in match.params).
std::optional<HttpResponse> check_head(SyncState& state, const HttpRequest& head,
                                       uint64_t body_length, RouteMatch& match);

// The matched row's answer, unchanged; its head check must have passed. Without a row: 404 "not
// found" for GET and POST, 405 "method not allowed" for DELETE and every other method.
HttpResponse dispatch(SyncState& state, HttpRequest request,
                      const std::optional<RouteMatch>& match);

}  // namespace feruna
