/*
 * Holds the process's timing histograms and store-error counters and writes them out as Prometheus
 * text. Store code records into the single instance from sync_metrics() while a scrape may be
 * rendering it. The counters therefore use relaxed atomics: no increment is lost, but reads carry
 * no ordering against the histograms.
 */
#include "sync/model/sync_metrics.h"

namespace feruna {

void SyncMetrics::count_store_error(const SyncServiceError& error) {
  // Only these two kinds touch a counter; any other kind returns with no effect.
  if (error.kind() == SyncServiceError::Kind::Busy) {
    store_busy.fetch_add(1, std::memory_order_relaxed);
  } else if (error.kind() == SyncServiceError::Kind::Internal) {
    store_internal.fetch_add(1, std::memory_order_relaxed);
  }
}

void SyncMetrics::render(PrometheusText& out) const {
  out.family("feruna_sync_upload_duration_seconds", "histogram",
             "Time the store took to check and keep an upload, refusals included.");
  out.histogram("feruna_sync_upload_duration_seconds", upload_duration.snapshot());
  out.family("feruna_sync_derivation_duration_seconds", "histogram",
             "Time taken to derive a content-only bundle from a study-history bundle.");
  out.histogram("feruna_sync_derivation_duration_seconds", derivation_duration.snapshot());
  out.family("feruna_sync_store_errors_total", "counter",
             "Store calls that failed: busy (the database stayed locked) or internal.");
  // Both labelled samples are written even at zero, so both series appear from the first render.
  out.sample("feruna_sync_store_errors_total", {{"kind", "busy"}},
             store_busy.load(std::memory_order_relaxed));
  out.sample("feruna_sync_store_errors_total", {{"kind", "internal"}},
             store_internal.load(std::memory_order_relaxed));
}

SyncMetrics& sync_metrics() {
  // A function-local static is built once, on first call, with thread-safe initialisation, and
  // lives until the process exits.
  static SyncMetrics metrics;
  return metrics;
}

}  // namespace feruna
