#pragma once
// ConnectionLimits: what bounds one connection's time and memory before its request reaches
// a handler. Read from the environment at start and shared by every connection thread.

#include <cstdint>

namespace feruna {

struct ConnectionLimits {
  // FERUNA_SYNC_REQUEST_HEAD_TIMEOUT_SECONDS: the whole request head must arrive within this
  // many seconds of the connection being taken up (at least 1), so that slow clients cannot
  // keep a permit for long; the common reverse-proxy default.
  uint64_t request_head_timeout_seconds = 60;
  // FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES: request body bytes all connections together may hold
  // in memory at once. The largest default body, so any upload can be admitted while a small
  // machine survives a flood of large ones.
  uint64_t max_buffered_body_bytes = 536870912;

  bool operator==(const ConnectionLimits&) const = default;
};

}  // namespace feruna
