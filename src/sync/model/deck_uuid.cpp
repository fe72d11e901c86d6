/*
 * Parses and generates UUIDs. parse_deck_uuid trims the text, checks its length, hyphen positions
 * and hex digits, lower-cases it, and refuses the nil UUID. generate_uuid reads 16 bytes from
 * /dev/urandom through generate_uuid_from, and format_random_uuid stamps the version-4 and variant
 * bits before formatting. Operating-system failures become UuidGenerationError with the errno
 * message.
 */
#include "sync/model/deck_uuid.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/result.h"
#include "base/unicode_text.h"
#include "base/unique_fd.h"

namespace feruna {
namespace {

// Reads errno, so it must be called straight after the failing system call, before anything else
// can overwrite it.
UuidGenerationError os_error() {
  return UuidGenerationError(std::error_code(errno, std::generic_category()).message());
}

// The hyphen indices of the 8-4-4-4-12 layout.
bool is_hyphen_position(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool is_hex_digit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Fills `out` completely from `fd`, retrying interrupted and short reads.
Result<Unit, UuidGenerationError> read_exactly(int fd, unsigned char* out, size_t size) {
  size_t filled = 0;
  while (filled < size) {
    const ssize_t got = ::read(fd, out + filled, size - filled);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_err(os_error());
    // A zero-byte read before the buffer is full means end of file; it is reported with a fixed
    // message, since errno is not set.
    if (got == 0) return make_err(UuidGenerationError("failed to fill whole buffer"));
    filled += static_cast<size_t>(got);
  }
  return Unit{};
}

}  // namespace

std::string DeckUuidError::message() const {
  switch (kind_) {
    case Kind::WrongLength:
      return "UUID must contain 36 characters";
    case Kind::MisplacedHyphen:
      return "UUID must use canonical hyphen positions";
    case Kind::NonHexDigit:
      return "UUID contains a non-hexadecimal digit";
    case Kind::NilUuid:
      return "nil UUID is not a valid sync identity";
  }
  // Reached only for a kind outside the four cases; it gives every path a return value.
  return {};
}

Result<std::string, DeckUuidError> parse_deck_uuid(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  // The length is counted in bytes after trimming. Surrounding white space is accepted, but a
  // non-ASCII character inside fails either the length check or the hex check.
  if (trimmed.size() != 36) return make_err(DeckUuidError(DeckUuidError::Kind::WrongLength));
  std::string canonical(trimmed);
  bool all_zero = true;
  for (size_t i = 0; i < canonical.size(); ++i) {
    char& c = canonical[i];
    if (is_hyphen_position(i)) {
      if (c != '-') return make_err(DeckUuidError(DeckUuidError::Kind::MisplacedHyphen));
      continue;
    }
    if (!is_hex_digit(c)) return make_err(DeckUuidError(DeckUuidError::Kind::NonHexDigit));
    // Upper-case hex is lowered in place, so "ABCD..." and "abcd..." give the same canonical
    // string.
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (c != '0') all_zero = false;
  }
  // Hyphens are skipped before the zero test, so only the 32 digits decide.
  // 00000000-0000-0000-0000-000000000000 is refused.
  if (all_zero) return make_err(DeckUuidError(DeckUuidError::Kind::NilUuid));
  return canonical;
}

std::string UuidGenerationError::message() const {
  return "could not read operating-system randomness: " + os_error_;
}

std::string format_random_uuid(const unsigned char (&bytes)[16]) {
  unsigned char b[16];
  std::memcpy(b, bytes, sizeof b);
  // Sets the high nibble of byte 6 to 4 (version 4). Setting the top two bits of byte 8 to binary
  // 10 marks the RFC 4122 variant.
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    // A hyphen before bytes 4, 6, 8 and 10 groups the 16 bytes as 4-2-2-2-6, which is 8-4-4-4-12
    // hex digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[b[i] >> 4]);
    text.push_back(kHex[b[i] & 0x0F]);
  }
  return text;
}

Result<std::string, UuidGenerationError> generate_uuid_from(const char* device) {
  UniqueFd fd;
  // open is retried while it fails with EINTR; any other failure is returned as an OS error.
  do {
    fd = UniqueFd(::open(device, O_RDONLY | O_CLOEXEC));
  } while (fd.get() < 0 && errno == EINTR);
  if (fd.get() < 0) return make_err(os_error());
  unsigned char bytes[16];
  FERUNA_RETURN_IF_ERROR(read_exactly(fd.get(), bytes, sizeof bytes));
  return format_random_uuid(bytes);
}

Result<std::string, UuidGenerationError> generate_uuid() {
  return generate_uuid_from("/dev/urandom");
}

}  // namespace feruna
