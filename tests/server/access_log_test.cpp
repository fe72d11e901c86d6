/*
 * Checks the text the server writes about each request it served: the access log line, the request
 * counters and duration histograms in Prometheus text, the full metrics page, and the answer to a
 * metrics request. `row` looks up a real entry of the route table and `served` builds a minimal
 * `ServedRequest` around it. The tests feed these to `access_log_line`, `RequestMetrics::record`
 * and `render`/`render_durations`, and `metrics_page`. They compare either the exact output or
 * lines found inside it.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "base/build_info.h"
#include "server/access_log_line.h"
#include "server/metrics_page.h"
#include "server/request_load.h"
#include "server/request_metrics.h"

namespace feruna {
namespace {

// Returns a pointer into the route table itself, or nullptr when no route has that method and
// pattern. Patterns are stored without the leading slash, which the printed lines add: "" prints
// as `route=/`.
const Route* row(std::string_view method, std::string_view pattern) {
  for (const Route& route : route_table()) {
    if (route.method == method && route.pattern == pattern) return &route;
  }
  return nullptr;
}

// Sets only the four fields every case needs. Byte counts, elapsed time, client and busy cause
// keep their defaults, which the log line prints as `bytes=0 elapsed_ms=0 client=none`.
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
  // Each case holds only the middle of the line; the loop below adds the fixed prefix and the
  // default tail.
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
  // A request with no route prints `route=unrouted`, and one whose head was never read prints
  // `none` for both method and route. A method with a control byte, or the 17-letter one, is
  // written as `other`, so the client's text never reaches the line.
  for (const auto& c : cases) {
    EXPECT_EQ(access_log_line(c.request), "feruna-sync-server phase=access " +
                                              std::string(c.method_route) +
                                              " bytes=0 elapsed_ms=0 client=none");
  }
}

// `bytes=` carries the response body (93), not the 9000 request bytes. 1250999 µs prints as 1250
// ms, cut down rather than rounded.
TEST(AccessLogLine, CountsAndClient) {
  ServedRequest request =
      served(true, "POST", row("POST", "api/v1/decks/{uuid}/upload"), ResponseStatus::Created);
  request.request_body_bytes = 9000;
  request.response_body_bytes = 93;
  request.elapsed = std::chrono::microseconds(1250999);
  request.client = "2001:db8::1";
  EXPECT_EQ(access_log_line(request),
            "feruna-sync-server phase=access method=POST route=/api/v1/decks/{uuid}/upload "
            "status=201 bytes=93 elapsed_ms=1250 client=2001:db8::1");
}

// Two health requests of 27 bytes each make the response total 54. The unrouted PUT adds 5 request
// bytes and is labelled `method="none"` here, although the log line would print its method. Both
// busy 503s count once in the request family and once under their cause. Series that never
// occurred are not printed, and the order of series comes from the expected text, not from the
// order of `record` calls.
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

// Status is not a label on the durations, so the 200 and the 503 fall into one health series.
// Their sum is 0.0007 + 3.0007 = 3.0014 s. The 700 µs request falls in the 0.005 bucket and both
// fall in the 5 bucket. The unrouted 20 ms request is above 0.01, so that bucket counts 0 while
// its count is 1.
TEST(RequestMetrics, DurationsPerRouteCountLikeTheRequests) {
  RequestMetrics metrics;
  ServedRequest health = served(true, "GET", row("GET", "api/v1/health"), ResponseStatus::Ok);
  health.elapsed = std::chrono::microseconds(700);
  metrics.record(health);
  health.status = ResponseStatus::ServiceUnavailable;
  health.elapsed = std::chrono::microseconds(3000700);
  metrics.record(health);
  ServedRequest unrouted = served(true, "GET", nullptr, ResponseStatus::NotFound);
  unrouted.elapsed = std::chrono::microseconds(20000);
  metrics.record(unrouted);
  PrometheusText out;
  metrics.render_durations(out);
  const std::string& text = out.text();
  // The histogram's HELP line must open the rendered text.
  EXPECT_EQ(text.find("# HELP feruna_sync_http_request_duration_seconds "), 0u) << text;
  EXPECT_NE(text.find("# TYPE feruna_sync_http_request_duration_seconds histogram\n"),
            std::string::npos);
  const std::string health_labels = "{method=\"GET\",route=\"/api/v1/health\"";
  for (const std::string& line : {
           "_bucket" + health_labels + ",le=\"0.005\"} 1\n",
           "_bucket" + health_labels + ",le=\"5\"} 2\n",
           "_bucket" + health_labels + ",le=\"+Inf\"} 2\n",
           "_sum" + health_labels + "} 3.0014\n",
           "_count" + health_labels + "} 2\n",
           std::string("_bucket{method=\"none\",route=\"unrouted\",le=\"0.01\"} 0\n"),
           std::string("_count{method=\"none\",route=\"unrouted\"} 1\n"),
       }) {
    // Each search includes the newline before the metric name, so a match must begin a whole line.
    EXPECT_NE(text.find("\nferuna_sync_http_request_duration_seconds" + line), std::string::npos)
        << line;
  }
  // Routes nobody asked for have no series.
  EXPECT_EQ(text.find("/api/v1/decks"), std::string::npos);
  // Nothing recorded had an unread head, so no `none` series appears.
  EXPECT_EQ(text.find("route=\"none\""), std::string::npos);
}

// Takes `in_flight` of 8 permits and reserves `reserved` of 1000 buffered bytes, then reads the
// load while both are still held. They are given back when the function returns, after
// `request_load` has copied the numbers.
RequestLoad load_of(uint64_t in_flight, uint64_t reserved) {
  RequestPermits permits(8);
  for (uint64_t i = 0; i < in_flight; ++i) EXPECT_TRUE(permits.try_acquire());
  BodyBudget budget(1000);
  std::optional<BodyBudget::Lease> lease = budget.try_reserve(reserved);
  return request_load(permits, budget);
}

// The metrics are static and never recorded into, and the load is always 3 of 8 and 250 of 1000.
// So two pages differ only by the store counts and process stats passed in.
std::string page(const std::optional<StoreCounts>& counts,
                 const std::optional<ProcessStats>& process = std::nullopt) {
  static const RequestMetrics requests;
  static const SyncMetrics store;
  static const LoginOutcomes logins;
  return metrics_page({requests, store, logins, load_of(3, 250), process, counts});
}

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// StoreCounts{3, 7, 9000} become the deck, session and stored-byte gauges. Each of their HELP
// lines must say to aggregate with max, since every server reports the same deployment-wide
// number.
TEST(MetricsPage, GaugesOnlyWhenCountedAndEveryFamilyTyped) {
  const std::string with = page(StoreCounts{3, 7, 9000});
  EXPECT_TRUE(has(with, "# TYPE feruna_sync_decks gauge\nferuna_sync_decks 3\n"));
  EXPECT_TRUE(has(with, "# TYPE feruna_sync_sessions gauge\nferuna_sync_sessions 7\n"));
  EXPECT_TRUE(has(with, "# TYPE feruna_sync_stored_bytes gauge\nferuna_sync_stored_bytes 9000\n"));
  for (const char* deployment_wide :
       {"feruna_sync_decks ", "feruna_sync_sessions ", "feruna_sync_stored_bytes "}) {
    const size_t help = with.find(std::string("# HELP ") + deployment_wide);
    ASSERT_NE(help, std::string::npos) << deployment_wide;
    // Takes the HELP line alone, from its start up to its newline, so the phrase must be in that
    // line and not a later one.
    EXPECT_NE(with.substr(help, with.find('\n', help) - help).find("(aggregate with max, not sum)"),
              std::string::npos)
        << deployment_wide;
  }
  for (const char* family :
       {"feruna_sync_upload_duration_seconds histogram",
        "feruna_sync_derivation_duration_seconds histogram",
        "feruna_sync_http_request_duration_seconds histogram",
        "feruna_sync_store_errors_total counter", "feruna_sync_login_outcomes_total counter"}) {
    EXPECT_TRUE(has(with, std::string("# TYPE ") + family + "\n")) << family;
  }
  // With no store counts, those gauges are left out entirely rather than printed as 0, while build
  // info is still present.
  const std::string without = page(std::nullopt);
  EXPECT_FALSE(has(without, "feruna_sync_decks"));
  EXPECT_FALSE(has(without, "feruna_sync_stored_bytes"));
  const std::string build_info =
      "# TYPE feruna_sync_build_info gauge\nferuna_sync_build_info{version=\"" +
      std::string(build_version()) + "\",revision=\"" + std::string(build_revision()) + "\"} 1\n";
  EXPECT_NE(without.find(build_info), std::string::npos) << without;
  // The page with counts starts with the whole page without them, so the store gauges come after
  // every other family.
  EXPECT_EQ(with.substr(0, without.size()), without);
}

TEST(MetricsPage, LoadGaugesBesideTheirLimits) {
  // The fields are in-flight requests, their limit, buffered body bytes and their limit.
  EXPECT_EQ(load_of(3, 250), (RequestLoad{3, 8, 250, 1000}));
  const std::string text = page(std::nullopt);
  for (const char* sample :
       {"\nferuna_sync_requests_in_flight 3\n", "\nferuna_sync_requests_in_flight_limit 8\n",
        "\nferuna_sync_buffered_body_bytes 250\n",
        "\nferuna_sync_buffered_body_bytes_limit 1000\n"}) {
    EXPECT_TRUE(has(text, sample)) << sample;
  }
}

TEST(MetricsPage, ProcessFamiliesWhenRead) {
  // Start time and CPU time are given in microseconds: 1700000000250000 prints as 1700000000.25 s
  // and 1500000 as 1.5 s. Resident memory is 123 pages of 4096 bytes, which is 503808.
  const ProcessStats process{123 * 4096, 1 << 30, 12, 1024, 1700000000250000, 1500000};
  const std::string text = page(std::nullopt, process);
  EXPECT_TRUE(has(text,
                  "# TYPE process_resident_memory_bytes gauge\nprocess_resident_memory_bytes "
                  "503808\n"));
  EXPECT_TRUE(has(text, "\nprocess_virtual_memory_bytes 1073741824\n"));
  EXPECT_TRUE(has(text, "\nprocess_open_fds 12\n"));
  EXPECT_TRUE(has(text, "\nprocess_max_fds 1024\n"));
  EXPECT_TRUE(has(
      text, "# TYPE process_start_time_seconds gauge\nprocess_start_time_seconds 1700000000.25\n"));
  EXPECT_TRUE(
      has(text, "# TYPE process_cpu_seconds_total counter\nprocess_cpu_seconds_total 1.5\n"));
  // Without process stats, no `process_` family appears at all.
  EXPECT_FALSE(has(page(std::nullopt), "process_"));
}

// Only GET of the exact path `/metrics` gets the page; a query string is ignored, but a trailing
// slash or another method gets 404 "not found".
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
    // The page function is passed in, so its body is returned only for the served cases.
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
