#pragma once
// In-process end-to-end tests: the accept loop runs in the test process, and Python's
// clients in tests/e2e talk to it over loopback.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>

#include "server/accept_loop.h"
#include "server/listener.h"

namespace feruna::testing_support {

// The port a bound IPv4 socket listens on, or -1.
inline int bound_port(int fd) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return -1;
  return ntohs(address.sin_port);
}

// Serves `state` on a fresh loopback port from a detached thread for the rest of the test
// run (the accept loop ends only on a stop signal, which no test sends); returns the port,
// or -1 when no port could be bound.
inline int serve_in_background(std::shared_ptr<SyncState> state) {
  Result<UniqueFd, std::string> bound = bind_listener("127.0.0.1:0");
  if (!bound) return -1;
  auto listener = std::make_shared<UniqueFd>(std::move(bound).value());
  const int port = bound_port(listener->get());
  std::thread([listener, state] {
    accept_loop(*listener, -1, state, std::make_shared<RequestPermits>(64), ClientAddressTrust{});
  }).detach();
  return port;
}

// Runs `python3 -m unittest -v {cases}` in tests/e2e, with the interpreter the build found,
// and its standard error on `stderr_fd`; returns its exit status, or -1 when it could not run.
inline int run_python_cases(const char* cases, int stderr_fd) {
  const pid_t child = fork();
  if (child == 0) {
    dup2(stderr_fd, STDERR_FILENO);
    const std::string directory = std::string(FERUNA_TESTS_DIR) + "/e2e";
    if (chdir(directory.c_str()) == 0) {
      execl(FERUNA_PYTHON, "python3", "-m", "unittest", "-v", cases, static_cast<char*>(nullptr));
    }
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace feruna::testing_support
