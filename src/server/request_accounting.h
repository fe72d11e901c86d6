#pragma once
// RequestAccounting: where every answered request is reported, from the connection threads
// and the accept loop's busy answers: always counted, and with --access-log also logged.

#include "server/request_metrics.h"
#include "server/served_request.h"

namespace feruna {

class RequestAccounting {
 public:
  explicit RequestAccounting(bool access_log) : access_log_(access_log) {}
  RequestAccounting(const RequestAccounting&) = delete;
  RequestAccounting& operator=(const RequestAccounting&) = delete;

  // Thread-safe. Counts the request and, with the access log on, writes its
  // access_log_line to standard error in one call.
  void record(const ServedRequest& request);

  const RequestMetrics& metrics() const { return metrics_; }

 private:
  const bool access_log_;
  RequestMetrics metrics_;
};

}  // namespace feruna
