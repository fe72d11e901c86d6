/*
 * Each function forwards exactly one account, login, session or page call to the store through
 * call_store, passing PassThrough::Auth. The repository is chosen by the lambda's parameter type.
 * The arguments are captured by reference and used only inside that one call, and whatever the
 * repository returns is handed back as the service result.
 */
#include "sync/account_service.h"

namespace feruna {

// Goes to AccountRepository. The AccountDeletion the store reports is returned unchanged.
Result<AccountDeletion, SyncServiceError> delete_account(SyncState& state,
                                                         const std::string& owner_identity) {
  return call_store<AccountDeletion>(state, PassThrough::Auth, [&](AccountRepository& accounts) {
    return accounts.delete_account(owner_identity);
  });
}

Result<bool, SyncServiceError> account_exists(SyncState& state, const std::string& owner_identity) {
  return call_store<bool>(state, PassThrough::Auth, [&](AccountRepository& accounts) {
    return accounts.account_exists(owner_identity);
  });
}

// Takes nothing but the state, so every detail of the new login comes from the store.
Result<PendingLogin, SyncServiceError> create_pending_login(SyncState& state) {
  return call_store<PendingLogin>(state, PassThrough::Auth, [&](LoginRepository& logins) {
    return logins.create_pending_login();
  });
}

Result<PendingLogin, SyncServiceError> start_pending_login(SyncState& state,
                                                           const PendingLoginBinding& binding) {
  return call_store<PendingLogin>(state, PassThrough::Auth, [&](LoginRepository& logins) {
    // The limits are read from the state inside the lambda, at the moment the store call runs.
    return logins.start_pending_login(binding, state.limits());
  });
}

// An empty optional from the repository comes back as a success carrying no login, not as an
// error.
Result<std::optional<PendingLogin>, SyncServiceError> bind_pending_login(
    SyncState& state, const std::string& login_token, const PendingLoginBinding& binding) {
  return call_store<std::optional<PendingLogin>>(
      state, PassThrough::Auth,
      [&](LoginRepository& logins) { return logins.bind_pending_login(login_token, binding); });
}

Result<std::optional<PendingLogin>, SyncServiceError> update_pending_login(
    SyncState& state, const std::string& login_token, const PendingLoginBinding& binding,
    const NoticeAcceptance& acceptance) {
  // Passes the token, binding and notice acceptance through unchanged; the outcome has the same
  // shape as bind_pending_login's.
  return call_store<std::optional<PendingLogin>>(
      state, PassThrough::Auth, [&](LoginRepository& logins) {
        return logins.update_pending_login(login_token, binding, acceptance);
      });
}

Result<std::optional<PendingLogin>, SyncServiceError> take_pending_login(
    SyncState& state, const std::string& login_token, const std::string& browser_nonce_digest) {
  // Besides the login token, the repository receives the browser nonce digest.
  return call_store<std::optional<PendingLogin>>(
      state, PassThrough::Auth, [&](LoginRepository& logins) {
        return logins.take_pending_login(login_token, browser_nonce_digest);
      });
}

Result<Unit, SyncServiceError> record_login_start(SyncState& state, const std::string& instance_url,
                                                  const std::string& client_key) {
  return call_store<Unit>(state, PassThrough::Auth, [&](LoginRepository& logins) {
    // Like start_pending_login, this gives the store the state's limits along with the caller's
    // instance URL and client key.
    return logins.record_login_start(instance_url, client_key, state.limits());
  });
}

Result<Unit, SyncServiceError> record_privacy_acceptance(SyncState& state,
                                                         const std::string& owner_identity,
                                                         const PendingLogin& login) {
  // Needs a PendingLogin value, the type the pending-login calls above return, together with the
  // owner.
  return call_store<Unit>(state, PassThrough::Auth, [&](LoginRepository& logins) {
    return logins.record_privacy_acceptance(owner_identity, login);
  });
}

Result<Unit, SyncServiceError> complete_login(SyncState& state, const std::string& login_token,
                                              const std::string& owner_identity) {
  // Succeeds with Unit, so the only result is whether the store reported an error.
  return call_store<Unit>(state, PassThrough::Auth, [&](LoginRepository& logins) {
    return logins.complete_login(login_token, owner_identity);
  });
}

Result<std::optional<std::string>, SyncServiceError> take_completed_login(
    SyncState& state, const std::string& login_token) {
  // The owner arrives as an optional string; an empty one is still a success.
  return call_store<std::optional<std::string>>(
      state, PassThrough::Auth,
      [&](LoginRepository& logins) { return logins.take_completed_login(login_token); });
}

Result<CreatedSession, SyncServiceError> create_session(
    SyncState& state, const std::string& owner_identity,
    const std::optional<std::string>& device_name) {
  // The device name is optional and reaches the store as given.
  return call_store<CreatedSession>(state, PassThrough::Auth, [&](SessionRepository& sessions) {
    return sessions.create_session(owner_identity, device_name);
  });
}

Result<std::optional<std::string>, SyncServiceError> lookup_session(
    SyncState& state, const std::string& bearer_token) {
  // Looks up by bearer token alone; an empty optional is a success, not an error.
  return call_store<std::optional<std::string>>(
      state, PassThrough::Auth,
      [&](SessionRepository& sessions) { return sessions.lookup_session(bearer_token); });
}

Result<bool, SyncServiceError> revoke_session(SyncState& state, const std::string& bearer_token) {
  return call_store<bool>(state, PassThrough::Auth, [&](SessionRepository& sessions) {
    // revoke_session and revoke_owner_session both report through a bool; revoke_owner_sessions
    // reports a count instead.
    return sessions.revoke_session(bearer_token);
  });
}

Result<uint64_t, SyncServiceError> revoke_owner_sessions(SyncState& state,
                                                         const std::string& owner_identity) {
  // The uint64_t is the repository's count of sessions it revoked, returned as is.
  return call_store<uint64_t>(state, PassThrough::Auth, [&](SessionRepository& sessions) {
    return sessions.revoke_owner_sessions(owner_identity);
  });
}

Result<std::vector<SessionSummary>, SyncServiceError> list_owner_sessions(
    SyncState& state, const std::string& owner_identity) {
  return call_store<std::vector<SessionSummary>>(
      state, PassThrough::Auth,
      [&](SessionRepository& sessions) { return sessions.list_owner_sessions(owner_identity); });
}

Result<bool, SyncServiceError> revoke_owner_session(SyncState& state,
                                                    const std::string& owner_identity,
                                                    const std::string& session_id) {
  // Selects the session by owner and session id instead of by bearer token.
  return call_store<bool>(state, PassThrough::Auth, [&](SessionRepository& sessions) {
    return sessions.revoke_owner_session(owner_identity, session_id);
  });
}

Result<std::vector<PrivacyAcceptance>, SyncServiceError> privacy_acceptances(
    SyncState& state, const std::string& owner_identity) {
  // Served by AccountRepository, even though acceptances are recorded through LoginRepository.
  return call_store<std::vector<PrivacyAcceptance>>(
      state, PassThrough::Auth,
      [&](AccountRepository& accounts) { return accounts.privacy_acceptances(owner_identity); });
}

Result<Unit, SyncServiceError> open_account_page(SyncState& state, const std::string& cookie_digest,
                                                 const std::string& owner_identity) {
  // The page calls all take a cookie digest and go to AccountPageRepository.
  return call_store<Unit>(state, PassThrough::Auth, [&](AccountPageRepository& pages) {
    return pages.open_account_page(cookie_digest, owner_identity);
  });
}

Result<std::optional<std::string>, SyncServiceError> account_page_owner(
    SyncState& state, const std::string& cookie_digest) {
  return call_store<std::optional<std::string>>(
      state, PassThrough::Auth,
      [&](AccountPageRepository& pages) { return pages.account_page_owner(cookie_digest); });
}

Result<Unit, SyncServiceError> close_account_page(SyncState& state,
                                                  const std::string& cookie_digest) {
  // Succeeds with Unit whatever the store found, unless the store reports an error.
  return call_store<Unit>(state, PassThrough::Auth, [&](AccountPageRepository& pages) {
    return pages.close_account_page(cookie_digest);
  });
}

}  // namespace feruna
