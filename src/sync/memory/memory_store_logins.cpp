// Account, login and session operations of the memory store.

#include <algorithm>

#include "base/result.h"
#include "sync/login_rate_limits.h"
#include "sync/memory/memory_store.h"
#include "sync/model/auth_token.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/store_input.h"

namespace feruna {
// The login operations call this first so their limits count only live entries. The test is
// strict: a login created at 1000 survives at now 1900 and is purged at 1901.
int64_t MemorySyncStore::sweep_expired() {
  const int64_t now = clock_();
  std::erase_if(pending_logins_, [&](const auto& entry) {
    return entry.second.created_at_unix_seconds < now - kPendingLoginLifetimeSeconds;
  });
  // erase_if keeps the remaining attempts in their arrival order.
  std::erase_if(start_attempts_, [&](const StartAttempt& attempt) {
    return attempt.attempted_at < now - kLoginStartWindowSeconds;
  });
  return now;
}

// Validates the owner, then removes everything tied to it; only the deck and session removals are
// counted in the result.
Result<AccountDeletion, SyncStoreError> MemorySyncStore::delete_account(
    const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const std::string& who = owner;
  AccountDeletion deletion;
  deletion.deleted_decks =
      std::erase_if(decks_, [&](const auto& entry) { return entry.second.owner_identity == who; });
  // Reservations are kept as retired instead of erased, so reservation_of then reports Retired for
  // those UUIDs.
  for (auto& [uuid, reserved_for] : deck_identity_owners_) {
    if (reserved_for == who) reserved_for.reset();
  }
  deletion.deleted_sessions = std::erase_if(
      sessions_, [&](const auto& entry) { return entry.second.owner_identity == who; });
  std::erase_if(account_pages_,
                [&](const auto& entry) { return entry.second.owner_identity == who; });
  // Pending logins are matched by the owner they expect, completed logins by the owner they name,
  // acceptances by the first key part.
  std::erase_if(pending_logins_,
                [&](const auto& entry) { return entry.second.expected_owner_identity == who; });
  std::erase_if(completed_logins_, [&](const auto& entry) { return entry.second == who; });
  std::erase_if(privacy_acceptances_,
                [&](const auto& entry) { return std::get<0>(entry.first) == who; });
  return deletion;
}

// True when any deck, held reservation, session or privacy acceptance names the owner; pending and
// completed logins and account pages are not consulted.
Result<bool, SyncStoreError> MemorySyncStore::account_exists(const std::string& owner_identity) {
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  const std::string& who = owner;
  const auto names_owner = [&](const auto& entry) { return entry.second == who; };
  return std::any_of(decks_.begin(), decks_.end(),
                     [&](const auto& entry) { return entry.second.owner_identity == who; }) ||
         std::any_of(deck_identity_owners_.begin(), deck_identity_owners_.end(), names_owner) ||
         std::any_of(sessions_.begin(), sessions_.end(),
                     [&](const auto& entry) { return entry.second.owner_identity == who; }) ||
         std::any_of(privacy_acceptances_.begin(), privacy_acceptances_.end(),
                     [&](const auto& entry) { return std::get<0>(entry.first) == who; });
}

// The sweep runs before each creation, so expired logins are purged whenever a new one is made.
Result<PendingLogin, SyncStoreError> MemorySyncStore::create_pending_login() {
  const int64_t now = sweep_expired();
  FERUNA_TRY_MAP(auto login, new_placeholder_login(now), SyncStoreError::auth);
  pending_logins_.insert_or_assign(login.login_token, login);
  return login;
}

Result<PendingLogin, SyncStoreError> MemorySyncStore::start_pending_login(
    const PendingLoginBinding& binding, const SyncLimits& limits) {
  FERUNA_TRY_MAP(auto checked, check_binding(binding), SyncStoreError::auth);
  const int64_t now = sweep_expired();
  // Counted after the sweep, so expired logins do not take up the instance's allowance; with a
  // limit of 3 and 3 live logins for the instance, the fourth start is refused.
  const auto same_instance = std::count_if(
      pending_logins_.begin(), pending_logins_.end(),
      [&](const auto& entry) { return entry.second.instance_url == checked.instance_url; });
  if (limit_reached(limits.max_pending_oauth_logins_per_instance,
                    static_cast<uint64_t>(same_instance))) {
    return make_err(SyncStoreError::auth(too_many_pending_logins()));
  }
  FERUNA_TRY_MAP(auto login, new_bound_login(checked, now), SyncStoreError::auth);
  pending_logins_.insert_or_assign(login.login_token, login);
  return login;
}

Result<std::optional<PendingLogin>, SyncStoreError> MemorySyncStore::rebind_pending_login(
    const std::string& login_token, const PendingLoginBinding& binding,
    const std::optional<NoticeAcceptance>& acceptance) {
  // Inputs are checked before the sweep, so a malformed call fails without purging anything.
  FERUNA_TRY(auto checked, check_rebind_inputs(login_token, binding, acceptance));
  const int64_t now = sweep_expired();
  const auto found = pending_logins_.find(checked.login_token);
  // A login that had just expired was purged by the sweep and reads as unknown.
  if (found == pending_logins_.end()) return std::optional<PendingLogin>();
  PendingLogin& login = found->second;
  apply_binding(login, checked.binding);
  // The acceptance is stamped with the clock reading the sweep used.
  if (checked.acceptance) apply_acceptance(login, *checked.acceptance, now);
  return std::optional<PendingLogin>(login);
}

Result<std::optional<PendingLogin>, SyncStoreError> MemorySyncStore::take_pending_login(
    const std::string& login_token, const std::string& browser_nonce_digest) {
  // The sweep comes first so an expired login cannot be taken.
  sweep_expired();
  const auto found = pending_logins_.find(login_token);
  if (found == pending_logins_.end() || !bound_to_browser(found->second, browser_nonce_digest)) {
    return std::optional<PendingLogin>();
  }
  // extract removes the entry and moves its value out, so a second take of the same token finds
  // nothing.
  auto taken = pending_logins_.extract(found);
  return std::optional<PendingLogin>(std::move(taken.mapped()));
}

Result<Unit, SyncStoreError> MemorySyncStore::record_login_start(const std::string& instance_url,
                                                                 const std::string& client_key,
                                                                 const SyncLimits& limits) {
  FERUNA_TRY(auto instance, require_store_line("instance_url", instance_url));
  FERUNA_TRY(auto client, require_store_line("client_key", client_key));
  const int64_t now = sweep_expired();
  // Counts live attempts matching a predicate. The client limit is checked first, so a start over
  // both limits gets the client refusal.
  const auto count = [&](auto matches) {
    return static_cast<uint64_t>(
        std::count_if(start_attempts_.begin(), start_attempts_.end(), matches));
  };
  if (limit_reached(limits.max_oauth_starts_per_client_per_hour,
                    count([&](const StartAttempt& a) { return a.client_key == client; }))) {
    return make_err(SyncStoreError::auth(too_many_client_starts()));
  }
  if (limit_reached(limits.max_oauth_starts_per_instance_per_hour,
                    count([&](const StartAttempt& a) { return a.instance_url == instance; }))) {
    return make_err(SyncStoreError::auth(too_many_instance_starts()));
  }
  // Only an accepted start is recorded; refused starts never count toward later windows.
  start_attempts_.push_back({instance, client, now});
  return Unit{};
}

Result<Unit, SyncStoreError> MemorySyncStore::record_privacy_acceptance(
    const std::string& owner_identity, const PendingLogin& login) {
  FERUNA_TRY_MAP(auto acceptance, build_privacy_acceptance(owner_identity, login),
                 SyncStoreError::auth);
  // The key is owner, notice version and hash; emplace leaves an existing entry, so the first
  // acceptance of a version and hash is the one kept.
  AcceptanceKey key{acceptance.owner_identity, acceptance.notice_version, acceptance.notice_hash};
  // The stored copy keeps no login token.
  acceptance.login_token.clear();
  privacy_acceptances_.emplace(std::move(key), std::move(acceptance));
  return Unit{};
}

Result<Unit, SyncStoreError> MemorySyncStore::complete_login(const std::string& login_token,
                                                             const std::string& owner_identity) {
  FERUNA_TRY(auto token, require_store_line("login_token", login_token));
  FERUNA_TRY(auto owner, require_store_line("owner_identity", owner_identity));
  // Completing the same token again replaces the owner recorded for it.
  completed_logins_.insert_or_assign(std::move(token), std::move(owner));
  return Unit{};
}

Result<std::optional<std::string>, SyncStoreError> MemorySyncStore::take_completed_login(
    const std::string& login_token) {
  // extract removes the entry, so each completed login's owner is returned only once.
  auto found = completed_logins_.extract(login_token);
  if (found.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(found.mapped()));
}

}  // namespace feruna
