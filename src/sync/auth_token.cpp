/*
 * Generates login tokens as lowercase hex text of random UUID v4 bytes. It joins two of them after
 * a fixed prefix into a bearer token, and hashes any token to text with SHA-256.
 */
#include "sync/auth_token.h"

#include "sync/random_bytes.h"
#include "sync/sha256_text.h"

namespace feruna {
namespace {

constexpr std::string_view kProductName = "feruna";

bool contains_ascii_whitespace(std::string_view text) {
  return text.find_first_of("\t\n\f\r ") != std::string_view::npos;
}

}  // namespace

Result<std::string, SyncAuthError> new_login_token() {
  auto bytes = random_uuid_v4_bytes();
  // A failure to get random bytes is wrapped as a token generation error. No partial token is
  // returned.
  if (!bytes) return make_err(SyncAuthError::token_generation(std::move(bytes).error()));
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  token.reserve(32);
  for (const uint8_t byte : bytes.value()) {
    // Each byte gives two hex digits, high nibble first, so 0xA7 appends "a7".
    token.push_back(kHex[byte >> 4]);
    token.push_back(kHex[byte & 0x0F]);
  }
  return token;
}

Result<std::string, SyncAuthError> new_bearer_token() {
  auto first = new_login_token();
  // The first failure is returned unchanged. The second token is not generated after it.
  if (!first) return first;
  auto second = new_login_token();
  if (!second) return second;
  std::string token = std::string(kProductName) + "_" + first.value() + "_" + second.value();
  if (contains_ascii_whitespace(token)) return make_err(SyncAuthError::bearer_token_whitespace());
  return token;
}

std::string token_digest(std::string_view token) { return sha256_text(token); }

}  // namespace feruna
