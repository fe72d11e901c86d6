#pragma once
// SessionRepository: the bearer sessions of a store. Every operation fails with a
// SyncStoreError; an invalid owner is its Auth kind (validated as in store_input.h).

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/created_session.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class SessionRepository {
 public:
  virtual ~SessionRepository() = default;

  // A new session for the owner (validated); only the token's digest is kept.
  virtual Result<CreatedSession, SyncStoreError> create_session(
      const std::string& owner_identity) = 0;
  // The owner of the session whose digest matches the token's, if any.
  virtual Result<std::optional<std::string>, SyncStoreError> lookup_session(
      const std::string& bearer_token) = 0;
  // Whether a session was removed.
  virtual Result<bool, SyncStoreError> revoke_session(const std::string& bearer_token) = 0;
  // How many sessions of the owner were removed.
  virtual Result<uint64_t, SyncStoreError> revoke_owner_sessions(
      const std::string& owner_identity) = 0;
};

}  // namespace feruna
