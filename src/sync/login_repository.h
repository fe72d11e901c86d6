#pragma once
// LoginRepository: the pending logins, login starts, privacy acceptances and completed
// logins of a store. Every operation fails with a SyncStoreError; login failures are its
// Auth kind (SyncAuthError), which the service calls pass through unchanged. Inputs named
// "validated" are checked with require_store_line (store_input.h) under their column name.

#include <optional>
#include <string>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync/model/sync_limits.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class LoginRepository {
 public:
  virtual ~LoginRepository() = default;

  // A new login with a fresh token and the placeholder instance values. Purges pending
  // logins created more than 900 seconds ago.
  virtual Result<PendingLogin, SyncStoreError> create_pending_login() = 0;
  // A new login for the binding (validated). Purges as create_pending_login, then refuses
  // with RateLimited "too many pending logins for this instance; complete an existing login
  // or try again later" when the instance already has
  // limits.max_pending_oauth_logins_per_instance pending logins.
  virtual Result<PendingLogin, SyncStoreError> start_pending_login(
      const PendingLoginBinding& binding, const SyncLimits& limits) = 0;
  // Rebinds an existing login (all inputs validated), its browser nonce digest included;
  // none when the token is unknown. Acceptance values already present stay.
  Result<std::optional<PendingLogin>, SyncStoreError> bind_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding) {
    return rebind_pending_login(login_token, binding, std::nullopt);
  }
  // As bind_pending_login, and also records the acceptance, accepted now.
  Result<std::optional<PendingLogin>, SyncStoreError> update_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding,
      const NoticeAcceptance& acceptance) {
    return rebind_pending_login(login_token, binding, acceptance);
  }
  // bind_pending_login, and with an acceptance update_pending_login, in one read and write.
  virtual Result<std::optional<PendingLogin>, SyncStoreError> rebind_pending_login(
      const std::string& login_token, const PendingLoginBinding& binding,
      const std::optional<NoticeAcceptance>& acceptance) = 0;
  // Removes and returns the login when it is bound_to_browser with this nonce digest; none,
  // and nothing changes, when the token is unknown or the login belongs to no browser or to
  // another one. Each login is handed out at most once, also to concurrent callers.
  virtual Result<std::optional<PendingLogin>, SyncStoreError> take_pending_login(
      const std::string& login_token, const std::string& browser_nonce_digest) = 0;

  // Applies the sliding-hour limits to a login start (both inputs validated) and records it.
  // Refusals (RateLimited, not recorded): "too many login starts for this client; try again
  // later", then "too many login starts for this instance; try again later".
  virtual Result<Unit, SyncStoreError> record_login_start(const std::string& instance_url,
                                                          const std::string& client_key,
                                                          const SyncLimits& limits) = 0;
  // Keeps the owner's acceptance carried by the login; the first acceptance of the same
  // notice version and hash stays. Fails with PrivacyAcceptanceMissing.
  virtual Result<Unit, SyncStoreError> record_privacy_acceptance(const std::string& owner_identity,
                                                                 const PendingLogin& login) = 0;
  // Stores the owner (validated) of a finished login (token validated), replacing an earlier one.
  virtual Result<Unit, SyncStoreError> complete_login(const std::string& login_token,
                                                      const std::string& owner_identity) = 0;
  // Removes the completed login and returns its owner; none when unknown. Handed out once.
  virtual Result<std::optional<std::string>, SyncStoreError> take_completed_login(
      const std::string& login_token) = 0;
};

}  // namespace feruna
