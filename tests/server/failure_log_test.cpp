/*
 * Checks failure_log_line, which builds a single log line for a server failure and returns nothing
 * for any other answer. routed_request gives a request its matching route from route_table. Store
 * errors then go through reduce_store_error into the read or upload error response, and the log
 * line is compared with the body the client sees. The client body and the log line differ on
 * purpose: the log keeps full paths and joins multi-line reasons into one line.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "api/sync_error_responses.h"
#include "server/failure_log_line.h"

namespace feruna {
namespace {

// Marks the head as read and attaches the route whose method and pattern both match. When nothing
// matches, the route stays null, and callers assert it is set.
ServedRequest routed_request(std::string_view method, std::string_view pattern) {
  ServedRequest request;
  request.head_read = true;
  request.method = std::string(method);
  for (const Route& route : route_table()) {
    if (route.method == method && route.pattern == pattern) request.route = &route;
  }
  return request;
}

TEST(FailureLogLine, EveryInternalErrorAndEveryStoreBusyAnswerWithRouteAndReason) {
  const ServedRequest listing = routed_request("GET", "api/v1/decks");
  ASSERT_NE(listing.route, nullptr);
  const SyncStoreError missing =
      SyncStoreError::io("could not read sync server bundle file",
                         "/srv/feruna root/bundles/x.bundle", "No such file or directory");
  // With PassThrough::Nothing, the I/O error becomes a 500 whose body names only the file,
  // "x.bundle". The log line below keeps the full path, including its space.
  const HttpResponse internal =
      read_error_response(reduce_store_error(missing, PassThrough::Nothing));
  EXPECT_EQ(internal.body,
            "could not read sync server bundle file: x.bundle: No such file or directory");
  EXPECT_EQ(failure_log_line(listing, internal),
            "feruna-sync-server phase=failure method=GET route=/api/v1/decks status=500 "
            "reason=could not read sync server bundle file: /srv/feruna root/bundles/x.bundle: No "
            "such file or directory");

  // libpq's several lines become one; the client gets the store's busy text alone.
  const ServedRequest upload = routed_request("POST", "api/v1/decks/{uuid}/upload");
  // A busy database answers with exactly the shared busy response. The log instead gets the
  // database text with its line feed and tab joined by single spaces and the trailing line feed
  // dropped.
  const HttpResponse busy = upload_error_response(reduce_store_error(
      SyncStoreError::busy_database("could not connect:\n\tIs the server running?\n"),
      PassThrough::UploadRejected));
  EXPECT_EQ(busy, busy_response());
  EXPECT_EQ(failure_log_line(upload, busy),
            "feruna-sync-server phase=failure method=POST route=/api/v1/decks/{uuid}/upload "
            "status=503 reason=sync server database error: could not connect: Is the server "
            "running?");

  // A 500 built elsewhere is logged by its text body; another type says nothing of itself.
  EXPECT_EQ(
      failure_log_line(ServedRequest{},
                       text_response(ResponseStatus::InternalServerError, "broken\nhere")),
      "feruna-sync-server phase=failure method=none route=none status=500 reason=broken here");
  // A 500 whose body is not plain text gives "reason=unknown" rather than echoing the body.
  EXPECT_EQ(failure_log_line(listing, html_response(ResponseStatus::InternalServerError, "<p>")),
            "feruna-sync-server phase=failure method=GET route=/api/v1/decks status=500 "
            "reason=unknown");
}

TEST(FailureLogLine, NothingForAnswersThatAreNotTheServersFailure) {
  const ServedRequest listing = routed_request("GET", "api/v1/decks");
  // A 503 built directly with this text, a 404, a 400 and a 200 all produce no line.
  for (const HttpResponse& response :
       {text_response(ResponseStatus::ServiceUnavailable, "sync web server is temporarily busy"),
        text_response(ResponseStatus::NotFound, "remote deck was not found"),
        text_response(ResponseStatus::BadRequest, "bad"),
        json_response(ResponseStatus::Ok, "{}")}) {
    EXPECT_EQ(failure_log_line(listing, response), std::nullopt) << response.body;
  }
}

}  // namespace
}  // namespace feruna
