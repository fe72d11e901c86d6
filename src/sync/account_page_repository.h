#pragma once
// AccountPageRepository: the short-lived sign-ins of the account page. Only the digest of a
// page cookie is kept, with its owner and expiry. Every operation fails with a
// SyncStoreError; an invalid owner is its Auth kind.

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// How long an account page sign-in lasts.
inline constexpr int64_t kAccountPageLifetimeSeconds = 900;

class AccountPageRepository {
 public:
  virtual ~AccountPageRepository() = default;

  // Keeps the cookie digest for the owner (validated) until kAccountPageLifetimeSeconds
  // from now; removes sign-ins that have expired.
  virtual Result<Unit, SyncStoreError> open_account_page(const std::string& cookie_digest,
                                                         const std::string& owner_identity) = 0;
  // The owner of an unexpired sign-in with this digest, if any.
  virtual Result<std::optional<std::string>, SyncStoreError> account_page_owner(
      const std::string& cookie_digest) = 0;
  // Ends the sign-in with this digest, if any.
  virtual Result<Unit, SyncStoreError> close_account_page(const std::string& cookie_digest) = 0;
};

}  // namespace feruna
