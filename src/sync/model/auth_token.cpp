/*
 * Builds login and bearer tokens from random UUIDs given by generate_uuid, and derives token
 * digests and public session ids through bundle_hash.
 */
#include "sync/model/auth_token.h"

#include <algorithm>

#include "sync/model/deck_uuid.h"
#include "sync/model/sync_bundle.h"

namespace feruna {
namespace {

constexpr std::string_view kProductName = "feruna";

bool contains_ascii_whitespace(std::string_view text) {
  return text.find_first_of("\t\n\f\r ") != std::string_view::npos;
}

}  // namespace

Result<std::string, SyncAuthError> new_login_token() {
  auto uuid = generate_uuid();
  if (!uuid) return make_err(SyncAuthError::token_generation(uuid.error().message()));
  std::string token = std::move(uuid).value();
  // Removing the four hyphens from a 36-character UUID leaves 32 hex digits.
  token.erase(std::remove(token.begin(), token.end(), '-'), token.end());
  return token;
}

Result<std::string, SyncAuthError> new_bearer_token() {
  auto first = new_login_token();
  // Either UUID failure is returned as it stands, so a bearer token is never built from only one
  // random part.
  if (!first) return first;
  auto second = new_login_token();
  if (!second) return second;
  std::string token = std::string(kProductName) + "_" + first.value() + "_" + second.value();
  if (contains_ascii_whitespace(token)) return make_err(SyncAuthError::bearer_token_whitespace());
  return token;
}

std::string token_digest(std::string_view token) { return bundle_hash(token); }

std::string session_public_id(std::string_view digest) {
  constexpr std::string_view kPrefix = "sha256:";
  // Hashes the digest again under the "feruna-session-id:" prefix, so the id differs from the
  // digest. Dropping "sha256:" (7 characters) and keeping 32 of the 64 hex digits gives the id.
  return token_digest("feruna-session-id:" + std::string(digest)).substr(kPrefix.size(), 32);
}

}  // namespace feruna
