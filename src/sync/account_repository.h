#pragma once
// AccountRepository: the whole-account operations of a store. Every operation fails with a
// SyncStoreError; an invalid owner is its Auth kind (see store_input.h: inputs named
// "validated" are trimmed and checked with require_store_line under their column name).

#include <string>
#include <vector>

#include "base/result.h"
#include "sync/account_snapshot.h"
#include "sync/model/account_deletion.h"
#include "sync/model/privacy_acceptance.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class AccountRepository {
 public:
  virtual ~AccountRepository() = default;

  // Removes every deck, bundle, session, account page sign-in, privacy acceptance, completed login
  // and pending login (by expected owner) of the owner (validated) and retires the owner's deck
  // UUIDs.
  virtual Result<AccountDeletion, SyncStoreError> delete_account(
      const std::string& owner_identity) = 0;
  // Whether the owner (validated) has a privacy acceptance, a deck, a session or a deck UUID
  // reservation.
  virtual Result<bool, SyncStoreError> account_exists(const std::string& owner_identity) = 0;
  // The owner's privacy acceptances, oldest first; their login tokens are left empty.
  virtual Result<std::vector<PrivacyAcceptance>, SyncStoreError> privacy_acceptances(
      const std::string& owner_identity) = 0;
  // The owner's decks, sessions and privacy acceptances, then each deck's kept bundle, read
  // from one snapshot and handed to `reader` (account_snapshot.h); nothing of a later change
  // shows. An owner without records gets empty lists. A reader's error stops the reading and
  // is returned.
  virtual Result<Unit, SyncStoreError> read_account_snapshot(const std::string& owner_identity,
                                                             AccountSnapshotReader& reader) = 0;
};

}  // namespace feruna
