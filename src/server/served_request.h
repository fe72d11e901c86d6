#pragma once
// ServedRequest: what is known of one request once its answer is written. The access log
// and the request metrics are made from it; neither sees the target, so no query string
// or token can reach them.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/http_response.h"
#include "server/route_table.h"

namespace feruna {

// Why a request was answered busy without being served.
enum class BusyCause { None, ConcurrentRequests, BufferedBody };

struct ServedRequest {
  bool head_read = false;        // whether the request line and headers were parsed
  std::string method;            // as sent; empty unless head_read
  const Route* route = nullptr;  // the route_table() row; null when unrouted or not read
  ResponseStatus status = ResponseStatus::Ok;
  uint64_t request_body_bytes = 0;       // read from the client
  uint64_t response_body_bytes = 0;      // taken by the kernel, also when the write failed
  std::chrono::microseconds elapsed{0};  // from taking up the connection to the answer written
  std::optional<std::string> client;     // the client address as handlers see it
  BusyCause busy = BusyCause::None;
};

// Whole microseconds from `start` to now.
std::chrono::microseconds microseconds_since(std::chrono::steady_clock::time_point start);

// "/" and the row's pattern ("/api/v1/decks/{uuid}"), "unrouted" for a request read but
// matching no row, "none" when the request head was not read.
std::string route_label(const ServedRequest& request);

// The row's method; for an unrouted request the method sent when it is an HTTP token of at
// most 16 characters, otherwise "other" (it cannot then fake another field); "none" when
// the head was not read.
std::string_view access_log_method(const ServedRequest& request);

}  // namespace feruna
