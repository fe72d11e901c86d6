#pragma once
// The FERUNA_SYNC_ environment variables, read once at start-up.

#include <cstdint>
#include <map>
#include <string>

#include "base/result.h"
#include "server/connection_limits.h"
#include "sync/model/privacy_notice_config.h"
#include "sync/model/sync_limits.h"

namespace feruna {

struct EnvironmentSettings {
  SyncLimits limits;
  PrivacyNoticeConfig privacy;
  uint64_t max_concurrent_requests = 64;  // 0 is raised to 1
  ConnectionLimits connection;            // time-outs of 0 are raised to 1
  // FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS: how long a stop waits for requests in flight.
  uint64_t shutdown_grace_seconds = 30;
  // FERUNA_SYNC_DATABASE_WAIT_SECONDS: how long a request may wait on PostgreSQL for a
  // connection or a lock (PgTimeouts); 0 is raised to 1.
  uint64_t database_wait_seconds = 15;

  bool operator==(const EnvironmentSettings&) const = default;
};

// A snapshot of the environment: exact names mapped to values (raw bytes).
using Environment = std::map<std::string, std::string>;

// Reads the thirty-one variables in their fixed order; the first bad one stops with
// "{NAME} must be an unsigned integer", "FERUNA_SYNC_SERVICE_MODE must be public or
// domestic", "{NAME} must fit on one line" or "{NAME} must be valid UTF-8". Blank values
// count as unset. Other variables are ignored.
Result<EnvironmentSettings, std::string> read_settings(const Environment& environment);

// Copies a NULL-terminated "NAME=value" array such as environ; entries without "=" are
// skipped.
Environment environment_snapshot(const char* const* entries);

}  // namespace feruna
