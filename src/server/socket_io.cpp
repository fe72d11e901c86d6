#include "server/socket_io.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>

namespace feruna {

Result<size_t, int> SocketReader::read_some(char* buffer, size_t capacity) {
  const ssize_t count = ::recv(socket_, buffer, capacity, 0);
  if (count < 0) return make_err(errno);
  return static_cast<size_t>(count);
}

Result<Unit, int> write_all(int socket, std::string_view bytes) {
  return write_all(socket, bytes, {});
}

Result<Unit, int> write_all(int socket, std::string_view head, std::string_view body,
                            uint64_t* body_sent) {
  const size_t body_size = body.size();
  // Reports progress however the loop ends.
  const auto report = [&] {
    if (body_sent != nullptr) *body_sent = body_size - body.size();
  };
  while (!head.empty() || !body.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = head.empty() ? parts + 1 : parts;
    message.msg_iovlen = head.empty() ? 1 : 2;
    const ssize_t count = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      report();
      return make_err(error);
    }
    size_t sent = static_cast<size_t>(count);
    const size_t from_head = std::min(sent, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(sent - from_head);
  }
  report();
  return Unit{};
}

namespace {

void set_timeout(int socket, int option, std::chrono::microseconds length) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(length.count() / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(length.count() % 1000000);
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

void set_read_timeout(int socket, int seconds) {
  set_timeout(socket, SO_RCVTIMEO, std::chrono::seconds(seconds));
}

void set_write_timeout(int socket, int seconds) {
  set_timeout(socket, SO_SNDTIMEO, std::chrono::seconds(seconds));
}

void set_read_timeout(int socket, std::chrono::microseconds timeout) {
  set_timeout(socket, SO_RCVTIMEO, timeout);
}

}  // namespace feruna
