#pragma once
// SessionRepository: the bearer sessions of a store. Every operation fails with a
// SyncStoreError; an invalid owner is its Auth kind (validated as in store_input.h).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/model/created_session.h"
#include "sync/model/session_summary.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class SessionRepository {
 public:
  virtual ~SessionRepository() = default;

  // A new session for the owner (validated) with the device name as given and now as both
  // its creation and last use; only the token's digest is kept.
  virtual Result<CreatedSession, SyncStoreError> create_session(
      const std::string& owner_identity, const std::optional<std::string>& device_name) = 0;
  // The owner of the session whose digest matches the token's, if any. Records the use when
  // the last one recorded lies kSessionUseResolutionSeconds or more in the past, so a
  // session is written at most once a minute.
  virtual Result<std::optional<std::string>, SyncStoreError> lookup_session(
      const std::string& bearer_token) = 0;
  // The owner's sessions, oldest first, each named by session_public_id of its digest.
  virtual Result<std::vector<SessionSummary>, SyncStoreError> list_owner_sessions(
      const std::string& owner_identity) = 0;
  // Whether the owner's session with this opaque id was removed.
  virtual Result<bool, SyncStoreError> revoke_owner_session(const std::string& owner_identity,
                                                            const std::string& session_id) = 0;
  // Whether a session was removed.
  virtual Result<bool, SyncStoreError> revoke_session(const std::string& bearer_token) = 0;
  // How many sessions of the owner were removed.
  virtual Result<uint64_t, SyncStoreError> revoke_owner_sessions(
      const std::string& owner_identity) = 0;
};

}  // namespace feruna
