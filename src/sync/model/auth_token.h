#pragma once
// The random tokens of the login flow and the digest under which sessions are stored.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_auth_error.h"

namespace feruna {

// 32 lower-case hexadecimal digits: a random version-4 UUID without its hyphens. Identifies
// one device login and doubles as the OAuth state. Fails with TokenGeneration
// ("could not create sync auth token: could not read operating-system randomness: {error}").
Result<std::string, SyncAuthError> new_login_token();

// "feruna_{32 hex}_{32 hex}" (72 characters), the two groups from independent random reads.
// Fails with TokenGeneration, or BearerTokenWhitespace should the token hold ASCII white space.
Result<std::string, SyncAuthError> new_bearer_token();

// "sha256:" and the lower-case hex SHA-256 of the token's bytes: the only form of a bearer
// token that is ever stored.
std::string token_digest(std::string_view token);

// 32 lower-case hex digits naming a session by its stored digest in pages and forms: one-way,
// so it hands out neither the token nor the digest.
std::string session_public_id(std::string_view digest);

}  // namespace feruna
