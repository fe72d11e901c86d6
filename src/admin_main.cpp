/*
 * Entry point of the admin tool. It hands the arguments after the program name to run_admin.
 */
#include <csignal>
#include <string>
#include <vector>

#include "admin/run_admin.h"

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a closed pipe fails as an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return feruna::run_admin(arguments);
}
