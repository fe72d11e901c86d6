#pragma once
// The process's start-up sequence, from the command line to the accept loop.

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
  ServerConfig config;
};

// Parses the arguments, then (without --help) reads the environment. Returns the first
// error's message.
Result<StartupRequest, std::string> load_server_config(std::span<const std::string> arguments,
                                                       const Environment& environment);

// Prints the usage text and returns 0, or prints "error: {message}" and returns 1, or
// serves forever: locks the storage root, binds, prints the start-up lines, builds the
// state and runs the accept loop.
int run_server(std::span<const std::string> arguments, const Environment& environment);

}  // namespace feruna
