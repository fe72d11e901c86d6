/*
 * Drains the peer's remaining bytes from a half-closed socket, so that the later close does not
 * reset the connection.
 */
#include "server/lingering_close.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>

#include "server/socket_io.h"

namespace feruna {

void linger_before_close(int socket) {
  // If the write side cannot be shut down, nothing is read and the caller simply closes.
  if (::shutdown(socket, SHUT_WR) != 0) return;
  set_read_timeout(socket, kLingerIdleSeconds);
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(kLingerTotalSeconds);
  char scratch[65536];
  unsigned long long discarded = 0;
  while (discarded < kLingerMaxBytes && std::chrono::steady_clock::now() < deadline) {
    // Each recv waits at most kLingerIdleSeconds because of the read timeout. A timeout, an
    // orderly close (0) or any error other than EINTR ends the drain.
    const ssize_t got = ::recv(socket, scratch, sizeof scratch, 0);
    if (got > 0) {
      discarded += static_cast<unsigned long long>(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      return;
    }
  }
}

}  // namespace feruna
