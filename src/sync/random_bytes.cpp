/*
 * Opens the random device anew on each call and reads until the span is full, closing the
 * descriptor on every exit. The UUID helper fills 16 bytes this way, then forces the version and
 * variant bits.
 */
#include "sync/random_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace feruna {
namespace {

std::string randomness_error(const std::string& detail) {
  return "could not read operating-system randomness: " + detail;
}

}  // namespace

Result<Unit, std::string> read_random_bytes(std::span<uint8_t> out) {
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_err(randomness_error(std::strerror(errno)));
  size_t filled = 0;
  while (filled < out.size()) {
    const ssize_t got = ::read(fd, out.data() + filled, out.size() - filled);
    // An interrupted read is retried without advancing `filled`.
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      const std::string detail = got < 0 ? std::strerror(errno) : "failed to fill whole buffer";
      ::close(fd);
      return make_err(randomness_error(detail));
    }
    filled += static_cast<size_t>(got);
  }
  ::close(fd);
  return Unit{};
}

Result<std::array<uint8_t, 16>, std::string> random_uuid_v4_bytes() {
  std::array<uint8_t, 16> bytes{};
  auto filled = read_random_bytes(bytes);
  if (!filled) return make_err(std::move(filled).error());
  // For example, 0xFF becomes 0x4F in byte 6 and 0xBF in byte 8.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  return bytes;
}

}  // namespace feruna
