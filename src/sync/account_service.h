/*
 * Declares free functions, one per store operation, each taking the SyncState first and answering
 * with the repository's value type, but with SyncServiceError in place of SyncStoreError.
 */
#pragma once
// The service calls of the account, login and session operations: each reaches the store as
// call_store does (a store needing outside serialisation under the state's lock, "sync
// state is unavailable" once that lock is poisoned) and passes Auth errors through unchanged. The
// limits come from the state. Each call is one store operation; a handler needing two takes the
// lock twice.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sync/sync_service.h"

namespace feruna {

// The result is the AccountDeletion the store reported.
Result<AccountDeletion, SyncServiceError> delete_account(SyncState& state,
                                                         const std::string& owner_identity);
Result<bool, SyncServiceError> account_exists(SyncState& state, const std::string& owner_identity);
// Needs no input beyond the state.
Result<PendingLogin, SyncServiceError> create_pending_login(SyncState& state);
// Unlike create_pending_login, this takes a binding, and the store also receives the state's
// limits.
Result<PendingLogin, SyncServiceError> start_pending_login(SyncState& state,
                                                           const PendingLoginBinding& binding);
Result<std::optional<PendingLogin>, SyncServiceError> bind_pending_login(
    SyncState& state, const std::string& login_token, const PendingLoginBinding& binding);
Result<std::optional<PendingLogin>, SyncServiceError> update_pending_login(
    SyncState& state, const std::string& login_token, const PendingLoginBinding& binding,
    const NoticeAcceptance& acceptance);
// Takes the browser nonce digest as well as the login token.
Result<std::optional<PendingLogin>, SyncServiceError> take_pending_login(
    SyncState& state, const std::string& login_token, const std::string& browser_nonce_digest);
// Takes no token, only the instance URL and client key; the store gets the state's limits
// alongside them.
Result<Unit, SyncServiceError> record_login_start(SyncState& state, const std::string& instance_url,
                                                  const std::string& client_key);
// The PendingLogin argument has the type the pending-login calls above return.
Result<Unit, SyncServiceError> record_privacy_acceptance(SyncState& state,
                                                         const std::string& owner_identity,
                                                         const PendingLogin& login);
Result<Unit, SyncServiceError> complete_login(SyncState& state, const std::string& login_token,
                                              const std::string& owner_identity);
Result<std::optional<std::string>, SyncServiceError> take_completed_login(
    SyncState& state, const std::string& login_token);
// The device name may be absent and is passed to the store as given.
Result<CreatedSession, SyncServiceError> create_session(
    SyncState& state, const std::string& owner_identity,
    const std::optional<std::string>& device_name);
Result<std::optional<std::string>, SyncServiceError> lookup_session(
    SyncState& state, const std::string& bearer_token);
// Finds the session by bearer token; revoke_owner_session below finds it by owner and session id
// instead.
Result<bool, SyncServiceError> revoke_session(SyncState& state, const std::string& bearer_token);
// Returns how many sessions the store revoked.
Result<uint64_t, SyncServiceError> revoke_owner_sessions(SyncState& state,
                                                         const std::string& owner_identity);
Result<std::vector<SessionSummary>, SyncServiceError> list_owner_sessions(
    SyncState& state, const std::string& owner_identity);
Result<bool, SyncServiceError> revoke_owner_session(SyncState& state,
                                                    const std::string& owner_identity,
                                                    const std::string& session_id);
// Answered by the account repository, unlike the login calls above.
Result<std::vector<PrivacyAcceptance>, SyncServiceError> privacy_acceptances(
    SyncState& state, const std::string& owner_identity);
// The three page calls key on a cookie digest, never on the cookie itself.
Result<Unit, SyncServiceError> open_account_page(SyncState& state, const std::string& cookie_digest,
                                                 const std::string& owner_identity);
Result<std::optional<std::string>, SyncServiceError> account_page_owner(
    SyncState& state, const std::string& cookie_digest);
Result<Unit, SyncServiceError> close_account_page(SyncState& state,
                                                  const std::string& cookie_digest);

}  // namespace feruna
