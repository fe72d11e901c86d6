#include <gtest/gtest.h>

#include <string_view>

#include "base/build_info.h"
#include "server/access_log_line.h"
#include "server/metrics_page.h"
#include "server/request_metrics.h"

namespace feruna {
namespace {

const Route* row(std::string_view method, std::string_view pattern) {
  for (const Route& route : route_table()) {
    if (route.method == method && route.pattern == pattern) return &route;
  }
  return nullptr;
}

ServedRequest served(bool head_read, std::string method, const Route* route,
                     ResponseStatus status) {
  ServedRequest request;
  request.head_read = head_read;
  request.method = std::move(method);
  request.route = route;
  request.status = status;
  return request;
}

TEST(AccessLogLine, RoutePatternMethodAndFixedTexts) {
  const Route* download = row("GET", "api/v1/decks/{uuid}/download");
  ASSERT_NE(download, nullptr);
  const struct {
    ServedRequest request;
    const char* method_route;
  } cases[] = {
      {served(true, "GET", download, ResponseStatus::Ok),
       "method=GET route=/api/v1/decks/{uuid}/download status=200"},
      {served(true, "GET", row("GET", ""), ResponseStatus::Ok), "method=GET route=/ status=200"},
      {served(true, "PROPFIND", nullptr, ResponseStatus::MethodNotAllowed),
       "method=PROPFIND route=unrouted status=405"},
      // A method that could break the line or fake a field is not written.
      {served(true, "GET\x01route=/x", nullptr, ResponseStatus::NotFound),
       "method=other route=unrouted status=404"},
      {served(true, "ABCDEFGHIJKLMNOPQ", nullptr, ResponseStatus::NotFound),
       "method=other route=unrouted status=404"},
      {served(false, "", nullptr, ResponseStatus::RequestTimeout),
       "method=none route=none status=408"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(access_log_line(c.request), "feruna-sync-server phase=access " +
                                              std::string(c.method_route) +
                                              " bytes=0 elapsed_ms=0 client=none");
  }
}

TEST(AccessLogLine, CountsAndClient) {
  ServedRequest request =
      served(true, "POST", row("POST", "api/v1/decks/{uuid}/upload"), ResponseStatus::Created);
  request.request_body_bytes = 9000;
  request.response_body_bytes = 93;
  request.elapsed_ms = 1250;
  request.client = "2001:db8::1";
  EXPECT_EQ(access_log_line(request),
            "feruna-sync-server phase=access method=POST route=/api/v1/decks/{uuid}/upload "
            "status=201 bytes=93 elapsed_ms=1250 client=2001:db8::1");
}

TEST(RequestMetrics, CountsByRouteAndStatusAndSkipsZeroes) {
  RequestMetrics metrics;
  ServedRequest health = served(true, "GET", row("GET", "api/v1/health"), ResponseStatus::Ok);
  health.response_body_bytes = 27;
  metrics.record(health);
  metrics.record(health);
  ServedRequest unrouted = served(true, "PUT", nullptr, ResponseStatus::MethodNotAllowed);
  unrouted.request_body_bytes = 5;
  metrics.record(unrouted);
  ServedRequest busy = served(false, "", nullptr, ResponseStatus::ServiceUnavailable);
  busy.busy = BusyCause::ConcurrentRequests;
  metrics.record(busy);
  ServedRequest budget = served(true, "POST", row("POST", "api/v1/decks/{uuid}/upload"),
                                ResponseStatus::ServiceUnavailable);
  budget.busy = BusyCause::BufferedBody;
  metrics.record(budget);
  PrometheusText out;
  metrics.render(out);
  EXPECT_EQ(out.text(),
            "# HELP feruna_sync_http_requests_total Requests answered, by route pattern and "
            "status.\n"
            "# TYPE feruna_sync_http_requests_total counter\n"
            "feruna_sync_http_requests_total{method=\"GET\",route=\"/api/v1/health\","
            "status=\"200\"} 2\n"
            "feruna_sync_http_requests_total{method=\"POST\",route=\"/api/v1/decks/{uuid}/"
            "upload\",status=\"503\"} 1\n"
            "feruna_sync_http_requests_total{method=\"none\",route=\"unrouted\",status=\"405\"} 1\n"
            "feruna_sync_http_requests_total{method=\"none\",route=\"none\",status=\"503\"} 1\n"
            "# HELP feruna_sync_busy_responses_total Requests answered 503 busy without being "
            "served, by the limit reached.\n"
            "# TYPE feruna_sync_busy_responses_total counter\n"
            "feruna_sync_busy_responses_total{reason=\"concurrent_requests\"} 1\n"
            "feruna_sync_busy_responses_total{reason=\"buffered_body\"} 1\n"
            "# HELP feruna_sync_request_body_bytes_total Request body bytes read.\n"
            "# TYPE feruna_sync_request_body_bytes_total counter\n"
            "feruna_sync_request_body_bytes_total 5\n"
            "# HELP feruna_sync_response_body_bytes_total Response body bytes sent.\n"
            "# TYPE feruna_sync_response_body_bytes_total counter\n"
            "feruna_sync_response_body_bytes_total 54\n");
}

TEST(MetricsPage, GaugesOnlyWhenCountedAndEveryFamilyTyped) {
  const RequestMetrics requests;
  const SyncMetrics store;
  const std::string with = metrics_page(requests, store, StoreCounts{3, 7});
  EXPECT_NE(with.find("# TYPE feruna_sync_decks gauge\nferuna_sync_decks 3\n"), std::string::npos);
  EXPECT_NE(with.find("# TYPE feruna_sync_sessions gauge\nferuna_sync_sessions 7\n"),
            std::string::npos);
  for (const char* family : {"feruna_sync_upload_duration_seconds histogram",
                             "feruna_sync_derivation_duration_seconds "
                             "histogram",
                             "feruna_sync_store_errors_total counter"}) {
    EXPECT_NE(with.find(std::string("# TYPE ") + family + "\n"), std::string::npos) << family;
  }
  const std::string without = metrics_page(requests, store, std::nullopt);
  EXPECT_EQ(without.find("feruna_sync_decks"), std::string::npos);
  const std::string build_info =
      "# TYPE feruna_sync_build_info gauge\nferuna_sync_build_info{version=\"" +
      std::string(build_version()) + "\",revision=\"" + std::string(build_revision()) + "\"} 1\n";
  EXPECT_NE(without.find(build_info), std::string::npos) << without;
  EXPECT_EQ(with.substr(0, without.size()), without);
}

TEST(MetricsPage, OnlyGetMetricsIsServed) {
  const auto page = [] { return std::string("page\n"); };
  const struct {
    const char* method;
    const char* target;
    ResponseStatus status;
  } cases[] = {
      {"GET", "/metrics", ResponseStatus::Ok},
      {"GET", "/metrics?debug=1", ResponseStatus::Ok},
      {"POST", "/metrics", ResponseStatus::NotFound},
      {"GET", "/metrics/", ResponseStatus::NotFound},
      {"GET", "/api/v1/health", ResponseStatus::NotFound},
      {"GET", "/", ResponseStatus::NotFound},
  };
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = c.method;
    request.target = c.target;
    const HttpResponse response = metrics_answer(request, page);
    EXPECT_EQ(response.status, c.status) << c.method << " " << c.target;
    if (c.status == ResponseStatus::Ok) {
      EXPECT_EQ(response.body, "page\n");
      EXPECT_EQ(response.headers.at("content-type"), "text/plain; version=0.0.4; charset=utf-8");
    } else {
      EXPECT_EQ(response.body, "not found");
    }
  }
}

}  // namespace
}  // namespace feruna
