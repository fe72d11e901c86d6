#pragma once
// The process's start-up sequence, from the command line to the accept loop.

#include <optional>
#include <span>
#include <string>

#include "base/result.h"
#include "server/environment_settings.h"
#include "server/server_config.h"

namespace feruna {

// The command line and environment combined; the help flag wins only when both parsed
// up to it (arguments first, so --help works with a broken environment).
struct StartupRequest {
  bool help = false;
  bool version = false;  // --version: print the version line and exit
  // --import-storage-root: copy this root into the database instead of serving.
  std::optional<std::string> import_storage_root;
  ServerConfig config;
};

// Parses the arguments, then (without --help) reads the environment. Returns the first
// error's message; a storage root together with a database URL (argument or
// FERUNA_SYNC_DATABASE_URL) is refused, and so is --metrics-bind equal to --bind.
Result<StartupRequest, std::string> load_server_config(std::span<const std::string> arguments,
                                                       const Environment& environment);

// Prints the usage text or the version line and returns 0, or prints "error: {message}" and
// returns 1, or imports a storage root (prints the counts, returns 0), or serves: opens the
// PostgreSQL store or locks the storage root, binds, prints the start-up lines, builds the
// state and runs the accept loop until SIGTERM or SIGINT, then lets the requests in flight
// finish (FERUNA_SYNC_SHUTDOWN_GRACE_SECONDS) and ends the process with status 0.
int run_server(std::span<const std::string> arguments, const Environment& environment);

}  // namespace feruna
