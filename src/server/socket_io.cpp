#include "server/socket_io.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>

namespace feruna {

Result<size_t, int> SocketReader::read_some(char* buffer, size_t capacity) {
  const ssize_t count = ::recv(socket_, buffer, capacity, 0);
  if (count < 0) return make_err(errno);
  return static_cast<size_t>(count);
}

Result<Unit, int> write_all(int socket, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t count = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      return make_err(errno);
    }
    bytes.remove_prefix(static_cast<size_t>(count));
  }
  return Unit{};
}

namespace {

void set_timeout(int socket, int option, int seconds) {
  timeval timeout{};
  timeout.tv_sec = seconds;
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

void set_read_timeout(int socket, int seconds) { set_timeout(socket, SO_RCVTIMEO, seconds); }

void set_write_timeout(int socket, int seconds) { set_timeout(socket, SO_SNDTIMEO, seconds); }

}  // namespace feruna
