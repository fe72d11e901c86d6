#include <csignal>
#include <string>
#include <vector>

#include "server/environment_settings.h"
#include "server/startup.h"

extern char** environ;

int main(int argc, char** argv) {
  // A peer that hangs up must fail our write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return feruna::run_server(arguments, feruna::environment_snapshot(environ));
}
