// Sessions, privacy acceptances and account page sign-ins of the memory store.

#include <algorithm>

#include "base/result.h"
#include "sync/memory/memory_store.h"
#include "sync/model/auth_token.h"
#include "sync/store_input.h"

namespace feruna {

// The bearer token is generated before the owner is validated; only its digest is kept as the key,
// and the plain token goes back to the caller alone.
Result<CreatedSession, SyncStoreError> MemorySyncStore::create_session(
    const std::string& owner_identity, const std::optional<std::string>& device_name) {
  FERUNA_TRY_MAP(auto token, new_bearer_token(), SyncStoreError::auth);
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  sessions_.insert_or_assign(token_digest(token), MemorySession{owner, device_name, now, now});
  return CreatedSession{std::move(token), std::move(owner)};
}

Result<std::optional<std::string>, SyncStoreError> MemorySyncStore::lookup_session(
    const std::string& bearer_token) {
  const auto found = sessions_.find(token_digest(bearer_token));
  if (found == sessions_.end()) return std::optional<std::string>();
  const int64_t now = clock_();
  MemorySession& session = found->second;
  // last_used_at is written only once it is at least kSessionUseResolutionSeconds old, so frequent
  // lookups do not rewrite it each time.
  if (now - session.last_used_at >= kSessionUseResolutionSeconds) session.last_used_at = now;
  return std::optional<std::string>(session.owner_identity);
}

Result<bool, SyncStoreError> MemorySyncStore::revoke_session(const std::string& bearer_token) {
  // True only when a session with this token's digest existed.
  return sessions_.erase(token_digest(bearer_token)) > 0;
}

Result<uint64_t, SyncStoreError> MemorySyncStore::revoke_owner_sessions(
    const std::string& owner_identity) {
  return static_cast<uint64_t>(std::erase_if(
      sessions_, [&](const auto& entry) { return entry.second.owner_identity == owner_identity; }));
}

Result<std::vector<SessionSummary>, SyncStoreError> MemorySyncStore::list_owner_sessions(
    const std::string& owner_identity) {
  // The pointers into sessions_ stay valid because the map is not changed while they are in use.
  std::vector<std::pair<std::string, const MemorySession*>> owned;
  for (const auto& [digest, session] : sessions_) {
    if (session.owner_identity == owner_identity) owned.emplace_back(digest, &session);
  }
  // stable_sort keeps digest order among sessions created in the same second.
  std::stable_sort(owned.begin(), owned.end(), [](const auto& left, const auto& right) {
    return left.second->created_at < right.second->created_at;
  });
  std::vector<SessionSummary> sessions;
  for (const auto& [digest, session] : owned) {
    // The public id is derived from the digest; revoke_owner_session matches against the same
    // derivation.
    sessions.push_back({session_public_id(digest), session->device_name, session->created_at,
                        session->last_used_at});
  }
  return sessions;
}

Result<bool, SyncStoreError> MemorySyncStore::revoke_owner_session(
    const std::string& owner_identity, const std::string& session_id) {
  // Both the owner and the public id must match, so an id naming another owner's session removes
  // nothing and returns false.
  return std::erase_if(sessions_, [&](const auto& entry) {
           return entry.second.owner_identity == owner_identity &&
                  session_public_id(entry.first) == session_id;
         }) > 0;
}

Result<std::vector<PrivacyAcceptance>, SyncStoreError> MemorySyncStore::privacy_acceptances(
    const std::string& owner_identity) {
  std::vector<PrivacyAcceptance> acceptances;
  for (const auto& [key, acceptance] : privacy_acceptances_) {
    if (acceptance.owner_identity == owner_identity) acceptances.push_back(acceptance);
  }
  // Ordered by acceptance time; ties keep the map's key order of owner, version and hash.
  std::stable_sort(acceptances.begin(), acceptances.end(), [](const auto& left, const auto& right) {
    return left.accepted_at_unix_seconds < right.accepted_at_unix_seconds;
  });
  return acceptances;
}

Result<Unit, SyncStoreError> MemorySyncStore::open_account_page(const std::string& cookie_digest,
                                                                const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const int64_t now = clock_();
  // Expired pages are purged only here, when a page is opened; account_page_owner therefore checks
  // expiry itself.
  std::erase_if(account_pages_, [&](const auto& entry) { return entry.second.expires_at <= now; });
  account_pages_.insert_or_assign(cookie_digest,
                                  AccountPage{std::move(owner), now + kAccountPageLifetimeSeconds});
  return Unit{};
}

Result<std::optional<std::string>, SyncStoreError> MemorySyncStore::account_page_owner(
    const std::string& cookie_digest) {
  const auto found = account_pages_.find(cookie_digest);
  // An expires_at equal to now already counts as expired, matching the purge in open_account_page.
  if (found == account_pages_.end() || found->second.expires_at <= clock_()) {
    return std::optional<std::string>();
  }
  return std::optional<std::string>(found->second.owner_identity);
}

Result<Unit, SyncStoreError> MemorySyncStore::close_account_page(const std::string& cookie_digest) {
  // Closing an unknown or already expired cookie digest is not an error.
  account_pages_.erase(cookie_digest);
  return Unit{};
}

}  // namespace feruna
