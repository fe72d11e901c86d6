/*
 * Counts answered requests per route slot and status, keeps a duration histogram per slot, and
 * writes both out as Prometheus text. record() maps a ServedRequest to a slot. A matched row's
 * slot is its index in route_table(). A request that was read but matched no row goes to the
 * "unrouted" slot, and one whose head was not read goes to the "none" slot. render() and
 * render_durations() walk the same slots and rebuild their labels with slot_labels(). The layout
 * must therefore agree across the constructor, record() and slot_labels(): rows in table order,
 * then unrouted, then none.
 */
#include "server/request_metrics.h"

#include <string>

namespace feruna {

namespace {

// The counters are independent sums that are only read for export, so no ordering with other
// memory is needed.
constexpr auto kRelaxed = std::memory_order_relaxed;

struct SlotLabels {
  std::string route;
  std::string_view method;
};

// The labels of slot `slot`: a row, then "unrouted", then "none".
SlotLabels slot_labels(size_t slot) {
  const std::span<const Route> table = route_table();
  ServedRequest request;
  request.head_read = slot <= table.size();
  if (slot < table.size()) request.route = &table[slot];
  // The unrouted slot also gets method "none", not the method the client sent.
  return {route_label(request), request.route ? request.route->method : "none"};
}

}  // namespace

// There are two slots past the rows. requests_ is a flattened [slot][status] array of route_slots_
// * kResponseStatusCount counters, value-initialized to zero.
RequestMetrics::RequestMetrics()
    : route_slots_(route_table().size() + 2),
      requests_(std::make_unique<std::atomic<uint64_t>[]>(route_slots_ * kResponseStatusCount)),
      durations_(std::make_unique<DurationHistogram[]>(route_slots_)) {}

void RequestMetrics::record(const ServedRequest& request) {
  const std::span<const Route> table = route_table();
  size_t slot = table.size() + 1;
  if (request.route != nullptr) {
    // request.route must point into route_table(); the pointer difference is its row index, so the
    // row at table.data() + 9 counts in slot 9.
    slot = static_cast<size_t>(request.route - table.data());
  } else if (request.head_read) {
    slot = table.size();
  }
  // The index is slot * kResponseStatusCount + status. For example, slot 2 with status value 3 is
  // element 2 * kResponseStatusCount + 3.
  requests_[slot * kResponseStatusCount + static_cast<size_t>(request.status)].fetch_add(1,
                                                                                         kRelaxed);
  durations_[slot].observe(request.elapsed);
  // Busy answers are also counted here, by cause, on top of their slot and status counts.
  if (request.busy == BusyCause::ConcurrentRequests) busy_concurrent_.fetch_add(1, kRelaxed);
  if (request.busy == BusyCause::BufferedBody) busy_buffered_.fetch_add(1, kRelaxed);
  request_body_bytes_.fetch_add(request.request_body_bytes, kRelaxed);
  response_body_bytes_.fetch_add(request.response_body_bytes, kRelaxed);
}

void RequestMetrics::render(PrometheusText& out) const {
  out.family("feruna_sync_http_requests_total", "counter",
             "Requests answered, by route pattern and status.");
  for (size_t slot = 0; slot < route_slots_; ++slot) {
    // Labels are rebuilt from the table on each render rather than stored.
    const auto [route, method] = slot_labels(slot);
    for (size_t status = 0; status < kResponseStatusCount; ++status) {
      const uint64_t count = requests_[slot * kResponseStatusCount + status].load(kRelaxed);
      // Only slot and status pairs seen at least once become samples.
      if (count == 0) continue;
      const std::string code = std::to_string(status_code(static_cast<ResponseStatus>(status)));
      out.sample("feruna_sync_http_requests_total",
                 {{"method", method}, {"route", route}, {"status", code}}, count);
    }
  }
  out.family("feruna_sync_busy_responses_total", "counter",
             "Requests answered 503 busy without being served, by the limit reached.");
  out.sample("feruna_sync_busy_responses_total", {{"reason", "concurrent_requests"}},
             busy_concurrent_.load(kRelaxed));
  out.sample("feruna_sync_busy_responses_total", {{"reason", "buffered_body"}},
             busy_buffered_.load(kRelaxed));
  out.family("feruna_sync_request_body_bytes_total", "counter", "Request body bytes read.");
  out.sample("feruna_sync_request_body_bytes_total", {}, request_body_bytes_.load(kRelaxed));
  out.family("feruna_sync_response_body_bytes_total", "counter", "Response body bytes sent.");
  out.sample("feruna_sync_response_body_bytes_total", {}, response_body_bytes_.load(kRelaxed));
}

void RequestMetrics::render_durations(PrometheusText& out) const {
  out.family("feruna_sync_http_request_duration_seconds", "histogram",
             "Time from taking up the connection to the answer written, by route pattern.");
  for (size_t slot = 0; slot < route_slots_; ++slot) {
    const DurationHistogram::Snapshot snapshot = durations_[slot].snapshot();
    // record() adds to a slot's histogram and to one of its status counters together, so the
    // histograms shown are those of slots with a nonzero counter in render().
    if (snapshot.count == 0) continue;
    const auto [route, method] = slot_labels(slot);
    out.histogram("feruna_sync_http_request_duration_seconds", snapshot,
                  {{"method", method}, {"route", route}});
  }
}

}  // namespace feruna
