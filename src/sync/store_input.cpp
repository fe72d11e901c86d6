/*
 * Runs the shared auth checks on store arguments and rewraps each failure as SyncStoreError::auth,
 * so store methods return one error type.
 */
#include "sync/store_input.h"

#include "sync/model/sync_auth_error.h"

namespace feruna {

Result<std::string, SyncStoreError> require_store_line(std::string_view field,
                                                       std::string_view value) {
  FERUNA_TRY_MAP(auto line, require_auth_line(field, value), SyncStoreError::auth);
  return line;
}

// Token, then binding, then acceptance; the first failure returns at once. An absent acceptance
// skips its check and stays absent.
Result<CheckedRebind, SyncStoreError> check_rebind_inputs(
    const std::string& login_token, const PendingLoginBinding& binding,
    const std::optional<NoticeAcceptance>& acceptance) {
  FERUNA_TRY(auto token, require_store_line("login_token", login_token));
  FERUNA_TRY_MAP(auto checked, check_binding(binding), SyncStoreError::auth);
  std::optional<NoticeAcceptance> accepted;
  if (acceptance) {
    FERUNA_TRY_MAP(auto valid, check_acceptance(*acceptance), SyncStoreError::auth);
    accepted = std::move(valid);
  }
  return CheckedRebind{std::move(token), std::move(checked), std::move(accepted)};
}

}  // namespace feruna
