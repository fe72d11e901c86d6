/*
 * Gives test doubles a SyncStore whose account, login, session and record-counting overrides all
 * return one fixed invalid_metadata error. A double therefore adds only what it scripts, and any
 * other call fails instead of yielding a default value.
 */
#pragma once
// A SyncStore base for test doubles that only script deck operations: every account, login
// and session operation fails as unsupported.

#include "sync/sync_store.h"

namespace feruna {

// Members of SyncStore not overridden here are left to the deriving double.
class DeckOnlyStore : public SyncStore {
 public:
  Result<AccountDeletion, SyncStoreError> delete_account(const std::string&) override {
    return unsupported();
  }
  Result<bool, SyncStoreError> account_exists(const std::string&) override { return unsupported(); }
  Result<PendingLogin, SyncStoreError> create_pending_login() override { return unsupported(); }
  Result<PendingLogin, SyncStoreError> start_pending_login(const PendingLoginBinding&,
                                                           const SyncLimits&) override {
    return unsupported();
  }
  Result<std::optional<PendingLogin>, SyncStoreError> bind_pending_login(
      const std::string&, const PendingLoginBinding&) override {
    return unsupported();
  }
  Result<std::optional<PendingLogin>, SyncStoreError> update_pending_login(
      const std::string&, const PendingLoginBinding&, const NoticeAcceptance&) override {
    return unsupported();
  }
  Result<std::optional<PendingLogin>, SyncStoreError> take_pending_login(
      const std::string&) override {
    return unsupported();
  }
  Result<Unit, SyncStoreError> record_login_start(const std::string&, const std::string&,
                                                  const SyncLimits&) override {
    return unsupported();
  }
  Result<Unit, SyncStoreError> record_privacy_acceptance(const std::string&,
                                                         const PendingLogin&) override {
    return unsupported();
  }
  Result<Unit, SyncStoreError> complete_login(const std::string&, const std::string&) override {
    return unsupported();
  }
  Result<std::optional<std::string>, SyncStoreError> take_completed_login(
      const std::string&) override {
    return unsupported();
  }
  Result<CreatedSession, SyncStoreError> create_session(const std::string&) override {
    return unsupported();
  }
  // Record counting fails as well, so a test that asks for counts sees an error rather than zeros.
  Result<StoreCounts, SyncStoreError> count_records() override { return unsupported(); }
  Result<std::optional<std::string>, SyncStoreError> lookup_session(const std::string&) override {
    return unsupported();
  }
  Result<bool, SyncStoreError> revoke_session(const std::string&) override { return unsupported(); }
  Result<uint64_t, SyncStoreError> revoke_owner_sessions(const std::string&) override {
    return unsupported();
  }

 private:
  // Returns Err rather than a Result so one helper serves every override, since it converts to
  // each method's own Result type. The kind and message are identical for all of them, so the
  // error alone does not show which call was reached.
  static Err<SyncStoreError> unsupported() {
    return make_err(SyncStoreError::invalid_metadata("not supported by this test store"));
  }
};

}  // namespace feruna
