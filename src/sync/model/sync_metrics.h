#pragma once
// SyncMetrics: the process's counters of store work. One instance per process, because
// derivation runs deep inside both stores, which know nothing of a server; updating it
// takes relaxed atomic additions only.

#include <atomic>
#include <cstdint>

#include "base/duration_histogram.h"
#include "base/prometheus_text.h"
#include "sync/model/sync_service_error.h"

namespace feruna {

struct SyncMetrics {
  DurationHistogram upload_duration;        // each upload_deck service call
  DurationHistogram derivation_duration;    // each derive_content_only_bundle call
  std::atomic<uint64_t> store_busy{0};      // service calls that ended Busy
  std::atomic<uint64_t> store_internal{0};  // service calls that ended Internal

  // Counts a service call's error when it is Busy or Internal; refusals are answers, not
  // store errors.
  void count_store_error(const SyncServiceError& error);

  // Appends feruna_sync_upload_duration_seconds, feruna_sync_derivation_duration_seconds
  // and feruna_sync_store_errors_total{kind="busy"|"internal"}.
  void render(PrometheusText& out) const;
};

// The process's instance.
SyncMetrics& sync_metrics();

}  // namespace feruna
