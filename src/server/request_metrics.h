#pragma once
// RequestMetrics: counters and durations of answered requests, shared by every connection thread
// and read by the metrics listener. Recording takes a few relaxed atomic additions and no lock.

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/duration_histogram.h"
#include "base/prometheus_text.h"
#include "server/served_request.h"

namespace feruna {

class RequestMetrics {
 public:
  RequestMetrics();
  RequestMetrics(const RequestMetrics&) = delete;
  RequestMetrics& operator=(const RequestMetrics&) = delete;

  // Thread-safe.
  void record(const ServedRequest& request);

  // Appends the families feruna_sync_http_requests_total{method,route,status} (method is
  // the row's, "none" without a row; only counters above zero), feruna_sync_busy_responses_total
  // {reason="concurrent_requests"|"buffered_body"}, feruna_sync_request_body_bytes_total and
  // feruna_sync_response_body_bytes_total.
  void render(PrometheusText& out) const;
  // Appends feruna_sync_http_request_duration_seconds{method,route}: a histogram for each
  // method and route of render() that was counted, so its counts add up to the requests'.
  void render_durations(PrometheusText& out) const;

 private:
  // One slot per route_table() row, then "unrouted", then "none".
  size_t route_slots_;
  std::unique_ptr<std::atomic<uint64_t>[]> requests_;  // [route slot][status]
  std::unique_ptr<DurationHistogram[]> durations_;     // [route slot]
  std::atomic<uint64_t> busy_concurrent_{0};
  std::atomic<uint64_t> busy_buffered_{0};
  std::atomic<uint64_t> request_body_bytes_{0};
  std::atomic<uint64_t> response_body_bytes_{0};
};

}  // namespace feruna
