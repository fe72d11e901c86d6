#pragma once
// The input checks every store applies to its "validated" arguments (see AccountRepository
// and LoginRepository).

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// require_auth_line of `value` under the column name `field`, its failure wrapped as the
// store's Auth error.
Result<std::string, SyncStoreError> require_store_line(std::string_view field,
                                                       std::string_view value);

// The arguments of bind_pending_login and update_pending_login, each checked.
struct CheckedRebind {
  std::string login_token;
  PendingLoginBinding binding;
  std::optional<NoticeAcceptance> acceptance;
};

// The token with require_store_line, then check_binding, then check_acceptance when an
// acceptance is given; the first failure as the store's Auth error.
Result<CheckedRebind, SyncStoreError> check_rebind_inputs(
    const std::string& login_token, const PendingLoginBinding& binding,
    const std::optional<NoticeAcceptance>& acceptance);

}  // namespace feruna
