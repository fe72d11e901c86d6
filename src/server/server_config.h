#pragma once
// ServerConfig: the settings assembled at start from the command line and environment
// (an argument wins over its variable).

#include <cstdint>
#include <optional>
#include <string>

#include "server/command_line.h"
#include "server/connection_limits.h"
#include "server/trusted_proxies.h"
#include "sync/model/privacy_notice_config.h"
#include "sync/model/sync_limits.h"

namespace feruna {

struct ServerConfig {
  std::string bind = std::string(kDefaultBind);  // verbatim, as passed
  std::optional<std::string> storage_root;       // verbatim; absent: memory store
  // --database-url or FERUNA_SYNC_DATABASE_URL; never together with storage_root.
  std::optional<std::string> database_url;
  std::optional<std::string> trusted_client_ip_header;          // trimmed, lower case
  TrustedProxies trusted_proxies = TrustedProxies::loopback();  // whose header is believed
  bool access_log = false;
  std::optional<std::string> metrics_bind;  // verbatim; absent: no metrics listener
  SyncLimits limits;
  PrivacyNoticeConfig privacy;
  uint64_t max_concurrent_requests = 64;  // at least 1
  ConnectionLimits connection;
  uint64_t shutdown_grace_seconds = 30;  // 0: stop without waiting
  uint64_t database_wait_seconds = 15;   // at least 1; PostgreSQL store only
};

}  // namespace feruna
