#pragma once
// SyncStore: everything one storage backend provides, as the narrow ports the services use
// (decks, accounts, logins, sessions, account page sign-ins) plus what the state needs to reach and
// watch it. Every operation fails with a SyncStoreError.

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "sync/account_page_repository.h"
#include "sync/account_repository.h"
#include "sync/deck_repository.h"
#include "sync/login_repository.h"
#include "sync/model/store_counts.h"
#include "sync/model/sync_store_error.h"
#include "sync/session_repository.h"
#include "sync/store_traits.h"

namespace feruna {

class SyncStore : public DeckRepository,
                  public AccountRepository,
                  public LoginRepository,
                  public SessionRepository,
                  public AccountPageRepository {
 public:
  // Fixed for the store's lifetime.
  virtual StoreTraits traits() const = 0;

  // A cheap check, for the health answer, that the store can work at all; the first problem
  // found is the error. A store that keeps everything in memory has none.
  virtual Result<Unit, SyncStoreError> check_health() { return Unit{}; }

  // The decks and sessions held, read without repairing or changing anything.
  virtual Result<StoreCounts, SyncStoreError> count_records() = 0;

  // An owner's download in one step, for a store that can find a bearer session and read the
  // deck together: the bundle when a session has `bearer_token` (its use recorded as
  // lookup_session records it) and download_deck serves the deck in the Owner scope to the
  // session's owner; none in every other case (unknown token, refusal, failure), which the
  // caller then answers through lookup_session and download_deck. None by default.
  virtual std::optional<DownloadedBundle> download_own_deck_at_once(
      const std::string& /*bearer_token*/, const std::string& /*deck_uuid*/) {
    return std::nullopt;
  }

  // An owner's deck listing in one step, in the same way: list_owner_decks of the owner of
  // the session that has `bearer_token` (its use recorded as lookup_session records it); none
  // for an unknown token or a failure. None by default.
  virtual std::optional<std::vector<DeckRecord>> list_own_decks_at_once(
      const std::string& /*bearer_token*/) {
    return std::nullopt;
  }
};

}  // namespace feruna
