#pragma once
// The FERUNA_SYNC_ environment variables, read once at start-up.

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "base/result.h"
#include "server/connection_limits.h"
#include "server/trusted_proxies.h"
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
  // The settings that are also options; an argument given wins over them.
  std::optional<std::string> bind;                      // FERUNA_SYNC_BIND
  std::optional<std::string> storage_root;              // FERUNA_SYNC_STORAGE_ROOT
  std::optional<std::string> trusted_client_ip_header;  // trimmed, lower case
  // FERUNA_SYNC_TRUSTED_PROXIES: whose trusted header is believed.
  TrustedProxies trusted_proxies = TrustedProxies::loopback();
  bool access_log = false;                  // FERUNA_SYNC_ACCESS_LOG
  std::optional<std::string> metrics_bind;  // FERUNA_SYNC_METRICS_BIND

  bool operator==(const EnvironmentSettings&) const = default;
};

// A snapshot of the environment: exact names mapped to values (raw bytes).
using Environment = std::map<std::string, std::string>;

// Reads the thirty-seven variables in their fixed order; the first bad one stops with
// "{NAME} must be an unsigned integer", "FERUNA_SYNC_SERVICE_MODE must be public or
// domestic", "{NAME} must fit on one line", "{NAME} must be valid UTF-8",
// "FERUNA_SYNC_ACCESS_LOG must be true or false", or the variable's name, ": " and what
// trusted_header_name or TrustedProxies::parse refused. Blank values count as unset.
// FERUNA_SYNC_DATABASE_URL is read by the start-up (it is taken verbatim); other
// variables are ignored.
Result<EnvironmentSettings, std::string> read_settings(const Environment& environment);

// Copies a NULL-terminated "NAME=value" array such as environ; entries without "=" are
// skipped.
Environment environment_snapshot(const char* const* entries);

}  // namespace feruna
