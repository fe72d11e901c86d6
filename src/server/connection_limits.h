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
  // FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES: upload body bytes all connections together may have
  // in flight at once (spooled to files, not held in memory). The largest default body, so any
  // upload can be admitted while a small machine survives a flood of large ones.
  uint64_t max_buffered_body_bytes = 536870912;
  // FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS or --request-body-timeout: an upload's whole
  // body must arrive within this many seconds of its head (at least 1), so that slow uploads
  // cannot keep permits and buffered bytes for good. An hour carries the largest default
  // body at about 1.2 Mbit/s.
  uint64_t request_body_timeout_seconds = 3600;

  bool operator==(const ConnectionLimits&) const = default;
};

}  // namespace feruna
