#include "server/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/build_info.h"
#include "base/open_file_limit.h"
#include "base/result.h"
#include "server/accept_loop.h"
#include "server/command_line.h"
#include "server/failure_log_line.h"
#include "server/graceful_stop.h"
#include "server/listener.h"
#include "server/metrics_listener.h"
#include "server/request_permits.h"
#include "server/stop_signals.h"
#include "sync/bundle_tree/storage_root_lock.h"
#include "sync/memory/memory_store.h"
#include "sync/migrate/storage_root_import.h"
#include "sync/postgres/postgres_sync_store.h"
#include "sync/sqlite/sqlite_sync_store.h"
#include "sync/sync_state.h"
#include "sync_oauth/mastodon_oauth_provider.h"

namespace feruna {

namespace {

// How often leftovers of this process's failed requests are looked for; a file of an
// upload that may still run is left for an hour anyway.
constexpr std::chrono::minutes kSweepInterval{15};

int fail(const std::string& message) {
  std::fprintf(stderr, "error: %s\n", message.c_str());
  return 1;
}

void announce_storage(const ServerConfig& config, const SyncStore& store) {
  if (const auto* shared = dynamic_cast<const PostgresSyncStore*>(&store)) {
    std::fprintf(stderr, "Using shared PostgreSQL sync storage: %s\n",
                 shared->description().c_str());
    return;
  }
  if (config.storage_root) {
    std::fprintf(stderr, "Using durable sync storage at %s\n", config.storage_root->c_str());
    return;
  }
  std::fprintf(stderr,
               "WARNING: no --storage-root was provided; using volatile in-memory storage. "
               "Uploaded decks and login sessions will be lost when this process exits. "
               "Use --storage-root PATH for any real deployment.\n");
}

// The PostgreSQL store is opened (connected, schema checked) before anything is bound, so
// that a wrong URL or a newer schema stops the start with its message.
Result<std::unique_ptr<SyncStore>, std::string> create_store(const ServerConfig& config) {
  if (config.database_url) {
    // One connection per request that may run at once; more could only wait on each other.
    auto opened = PostgresSyncStore::open(
        *config.database_url, config.max_concurrent_requests, unix_seconds_now,
        PgTimeouts::for_wait_seconds(config.database_wait_seconds));
    if (!opened) return make_err(opened.error().message());
    return std::unique_ptr<SyncStore>(std::move(opened).value());
  }
  if (config.storage_root) {
    auto store = std::make_unique<SqliteSyncStore>(*config.storage_root);
    // Opened, repaired and brought to this derivation engine's hashes before the accept
    // loop answers anyone. A failure is not fatal: every request answers it and tries the
    // open again, so a repair by hand needs no restart; the hashes follow at the next start.
    Result<Unit, SyncStoreError> opened = store->open();
    if (!opened) {
      std::fprintf(stderr,
                   "warning: could not open the sync storage (each request tries again): %s\n",
                   one_line_log_text(opened.error().message()).c_str());
    } else if (auto rederived = store->rederive_content_hashes(); !rederived) {
      std::fprintf(stderr, "warning: could not re-derive content hashes: %s\n",
                   rederived.error().message().c_str());
    }
    store->start_sweeping(kSweepInterval);
    return std::unique_ptr<SyncStore>(std::move(store));
  }
  return std::unique_ptr<SyncStore>(std::make_unique<MemorySyncStore>());
}

// The database URL of the command line, else of FERUNA_SYNC_DATABASE_URL (blank is unset).
std::optional<std::string> database_url(const CommandLine& line, const Environment& environment) {
  if (line.database_url) return line.database_url;
  const auto found = environment.find("FERUNA_SYNC_DATABASE_URL");
  if (found == environment.end() || found->second.find_first_not_of(" \t") == std::string::npos) {
    return std::nullopt;
  }
  return found->second;
}

// The settings that are options as well: each argument wins over its variable.
void take_option_settings(const CommandLine& line, const EnvironmentSettings& settings,
                          ServerConfig& config) {
  config.bind = line.bind.value_or(settings.bind.value_or(std::string(kDefaultBind)));
  config.storage_root = line.storage_root ? line.storage_root : settings.storage_root;
  config.trusted_client_ip_header = line.trusted_client_ip_header
                                        ? line.trusted_client_ip_header
                                        : settings.trusted_client_ip_header;
  config.trusted_proxies = settings.trusted_proxies;
  config.access_log = line.access_log || settings.access_log;
  config.metrics_bind = line.metrics_bind ? line.metrics_bind : settings.metrics_bind;
}

int run_import(const std::string& root, const ServerConfig& config) {
  if (!config.database_url) {
    return fail("--import-storage-root needs --database-url (or FERUNA_SYNC_DATABASE_URL)");
  }
  // The lock would create a missing root; an import only ever reads an existing one.
  std::error_code error;
  if (!std::filesystem::is_directory(root, error)) {
    return fail("storage root to import is not a directory: " + root);
  }
  Result<StorageRootLock, std::string> locked = lock_storage_root(root, "import");
  if (!locked) return fail(locked.error());
  auto imported = import_storage_root(root, *config.database_url);
  if (!imported) return fail(imported.error().message());
  std::printf("%s\n", describe_import(imported.value()).c_str());
  return 0;
}

}  // namespace

Result<StartupRequest, std::string> load_server_config(std::span<const std::string> arguments,
                                                       const Environment& environment) {
  FERUNA_TRY(CommandLine line, parse_command_line(arguments));
  StartupRequest request;
  request.help = line.help;
  request.version = line.version && !line.help;
  if (request.help || request.version) return request;
  FERUNA_TRY(EnvironmentSettings settings, read_settings(environment));
  take_option_settings(line, settings, request.config);
  request.config.database_url = database_url(line, environment);
  if (request.config.database_url && request.config.storage_root) {
    return make_err(
        std::string("--storage-root (or FERUNA_SYNC_STORAGE_ROOT) and --database-url (or "
                    "FERUNA_SYNC_DATABASE_URL) choose different stores; give only one"));
  }
  request.import_storage_root = line.import_storage_root;
  if (request.config.metrics_bind && *request.config.metrics_bind == request.config.bind) {
    // One socket cannot serve both, and the metrics need no login: never the public address.
    return make_err("--metrics-bind must name another address than --bind (" + request.config.bind +
                    ")");
  }
  request.config.limits = settings.limits;
  request.config.privacy = settings.privacy;
  request.config.max_concurrent_requests = settings.max_concurrent_requests;
  request.config.connection = settings.connection;
  request.config.shutdown_grace_seconds = settings.shutdown_grace_seconds;
  if (line.request_body_timeout_seconds) {
    request.config.connection.request_body_timeout_seconds =
        std::max<uint64_t>(*line.request_body_timeout_seconds, 1);
  }
  request.config.database_wait_seconds = settings.database_wait_seconds;
  return request;
}

int run_server(std::span<const std::string> arguments, const Environment& environment) {
  Result<StartupRequest, std::string> loaded = load_server_config(arguments, environment);
  if (!loaded) return fail(loaded.error());
  if (loaded->help) {
    std::printf("%s\n", std::string(usage_text()).c_str());
    return 0;
  }
  if (loaded->version) {
    std::printf("%s\n", version_line("feruna-sync-server").c_str());
    return 0;
  }
  const ServerConfig& config = loaded->config;
  raise_open_file_limit();
  if (loaded->import_storage_root) return run_import(*loaded->import_storage_root, config);
  std::unique_ptr<SyncStore> store;
  if (config.database_url) {
    Result<std::unique_ptr<SyncStore>, std::string> opened = create_store(config);
    if (!opened) return fail(opened.error());
    store = std::move(opened).value();
  }
  StorageRootLock lock;
  if (config.storage_root) {
    Result<StorageRootLock, std::string> locked =
        lock_storage_root(*config.storage_root, config.bind);
    if (!locked) return fail(locked.error());
    lock = std::move(locked).value();
  }
  // Before the port opens: a stop asked for while the store opens is an orderly one too.
  Result<StopSignals, SystemError> signals = StopSignals::install();
  if (!signals) return fail("could not install the stop signals: " + signals.error().text());
  Result<UniqueFd, std::string> listener = bind_listener(config.bind);
  Result<UniqueFd, std::string> metrics_listener = UniqueFd();
  if (listener && config.metrics_bind) metrics_listener = bind_listener(*config.metrics_bind);
  if (!listener || !metrics_listener) {
    lock = StorageRootLock();  // the lock file is closed before the error is reported
    return fail(listener ? metrics_listener.error() : listener.error());
  }
  std::fprintf(stderr, "%s starting\n", version_line("feruna-sync-server").c_str());
  std::fprintf(stderr, "Feruna sync server listening on %s\n", config.bind.c_str());
  if (!store) store = std::move(create_store(config)).value();
  announce_storage(config, *store);
  const auto state = std::make_shared<SyncState>(std::move(store), config.limits, config.privacy,
                                                 std::make_shared<MastodonOAuthProvider>());
  auto accounting = std::make_shared<RequestAccounting>(config.access_log);
  const auto permits = std::make_shared<RequestPermits>(config.max_concurrent_requests);
  const auto budget = std::make_shared<BodyBudget>(config.connection.max_buffered_body_bytes);
  if (config.metrics_bind) {
    if (!start_metrics_listener(std::move(metrics_listener).value(),
                                {state, accounting, permits, budget})) {
      return fail("could not start the metrics listener");
    }
    std::fprintf(stderr, "Feruna sync metrics listening on %s\n", config.metrics_bind->c_str());
  }
  accept_loop(*listener, signals->fd(), state, permits,
              ClientAddressTrust{config.trusted_client_ip_header, config.trusted_proxies},
              config.connection, accounting, budget);
  *listener = UniqueFd();  // new clients are refused from here on
  const int status = finish_in_flight(*permits, config.shutdown_grace_seconds);
  // Threads that outlived the grace period may still use the state: end without running
  // destructors under them.
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace feruna
