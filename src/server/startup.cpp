#include "server/startup.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "base/result.h"
#include "server/accept_loop.h"
#include "server/command_line.h"
#include "server/listener.h"
#include "server/metrics_listener.h"
#include "server/request_permits.h"
#include "server/storage_root_lock.h"
#include "sync/memory/memory_store.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sync_state.h"
#include "sync_oauth/mastodon_oauth_provider.h"

namespace feruna {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

void announce_storage(const ServerConfig& config) {
  if (config.storage_root) {
    std::fprintf(stderr, "Using durable sync storage at %s\n", config.storage_root->c_str());
    return;
  }
  std::fprintf(stderr,
               "WARNING: no --storage-root was provided; using volatile in-memory storage. "
               "Uploaded decks and login sessions will be lost when this process exits. "
               "Use --storage-root PATH for any real deployment.\n");
}

std::unique_ptr<SyncStore> create_store(const ServerConfig& config) {
  if (config.storage_root) return std::make_unique<SqliteSyncStore>(*config.storage_root);
  return std::make_unique<MemorySyncStore>();
}

std::shared_ptr<SyncState> build_state(const ServerConfig& config) {
  return std::make_shared<SyncState>(create_store(config), config.limits, config.privacy,
                                     std::make_shared<MastodonOAuthProvider>());
}

}  // namespace

Result<StartupRequest, std::string> load_server_config(std::span<const std::string> arguments,
                                                       const Environment& environment) {
  FERUNA_TRY(CommandLine line, parse_command_line(arguments));
  StartupRequest request;
  request.help = line.help;
  if (request.help) return request;
  FERUNA_TRY(EnvironmentSettings settings, read_settings(environment));
  request.config.bind = line.bind;
  request.config.storage_root = line.storage_root;
  request.config.trusted_client_ip_header = line.trusted_client_ip_header;
  request.config.access_log = line.access_log;
  request.config.metrics_bind = line.metrics_bind;
  request.config.limits = settings.limits;
  request.config.privacy = settings.privacy;
  request.config.max_concurrent_requests = settings.max_concurrent_requests;
  request.config.connection = settings.connection;
  return request;
}

int run_server(std::span<const std::string> arguments, const Environment& environment) {
  Result<StartupRequest, std::string> loaded = load_server_config(arguments, environment);
  if (!loaded) return fail(loaded.error());
  if (loaded->help) {
    std::printf("%s\n", std::string(usage_text()).c_str());
    return 0;
  }
  const ServerConfig& config = loaded->config;
  StorageRootLock lock;
  if (config.storage_root) {
    Result<StorageRootLock, std::string> locked =
        lock_storage_root(*config.storage_root, config.bind);
    if (!locked) return fail(locked.error());
    lock = std::move(locked).value();
  }
  Result<UniqueFd, std::string> listener = bind_listener(config.bind);
  Result<UniqueFd, std::string> metrics_listener = UniqueFd();
  if (listener && config.metrics_bind) metrics_listener = bind_listener(*config.metrics_bind);
  if (!listener || !metrics_listener) {
    lock = StorageRootLock();  // the lock file is closed before the error is reported
    return fail(listener ? metrics_listener.error() : listener.error());
  }
  std::fprintf(stderr, "Feruna sync server listening on %s\n", config.bind.c_str());
  announce_storage(config);
  const std::shared_ptr<SyncState> state = build_state(config);
  auto accounting = std::make_shared<RequestAccounting>(config.access_log);
  if (config.metrics_bind) {
    if (!start_metrics_listener(std::move(metrics_listener).value(), state, accounting)) {
      return fail("could not start the metrics listener");
    }
    std::fprintf(stderr, "Feruna sync metrics listening on %s\n", config.metrics_bind->c_str());
  }
  accept_loop(*listener, state, std::make_shared<RequestPermits>(config.max_concurrent_requests),
              config.trusted_client_ip_header, config.connection, accounting);
}

}  // namespace feruna
