#pragma once
// Deck UUIDs: the parser that turns any UUID text into the canonical form that is stored
// and compared, and the server's random version-4 UUID generator.

#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

class DeckUuidError {
 public:
  enum class Kind {
    WrongLength,      // "UUID must contain 36 characters"
    MisplacedHyphen,  // "UUID must use canonical hyphen positions"
    NonHexDigit,      // "UUID contains a non-hexadecimal digit"
    NilUuid,          // "nil UUID is not a valid sync identity"
  };

  explicit DeckUuidError(Kind kind) : kind_(kind) {}
  Kind kind() const { return kind_; }
  std::string message() const;
  bool operator==(const DeckUuidError&) const = default;

 private:
  Kind kind_;
};

// Trims Unicode white space, then requires 36 bytes: "-" at positions 8, 13, 18 and 23 and
// ASCII hexadecimal digits elsewhere, not all zero. Returns the text with A-F lower-cased.
// Reports only the first problem, checking positions from left to right.
Result<std::string, DeckUuidError> parse_deck_uuid(std::string_view text);

// The randomness device could not be opened or read. Only Linux is supported, so there is
// no "not implemented on this platform" case.
class UuidGenerationError {
 public:
  explicit UuidGenerationError(std::string os_error) : os_error_(std::move(os_error)) {}

  // "could not read operating-system randomness: {error}"
  std::string message() const;
  bool operator==(const UuidGenerationError&) const = default;

 private:
  std::string os_error_;
};

// A random version-4 UUID in canonical lower-case form, from 16 bytes of "/dev/urandom"
// (opened anew on every call). {error} is the operating system's description, or
// "failed to fill whole buffer" when the device ends early.
Result<std::string, UuidGenerationError> generate_uuid();

// The formatting step of generate_uuid, exposed so that a given randomness source can be
// checked: sets the version and variant bits of the 16 bytes and formats them.
std::string format_random_uuid(const unsigned char (&bytes)[16]);

// generate_uuid reading from `device` instead of "/dev/urandom"; for tests of the
// failure paths.
Result<std::string, UuidGenerationError> generate_uuid_from(const char* device);

}  // namespace feruna
