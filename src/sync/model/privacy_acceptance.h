#pragma once
// PrivacyAcceptance: one owner's recorded acceptance of one version of the privacy notice.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/pending_login.h"
#include "sync/model/sync_auth_error.h"

namespace feruna {

struct PrivacyAcceptance {
  std::string owner_identity;
  std::string notice_version;
  std::string notice_hash;
  std::string lawful_basis;
  int64_t accepted_at_unix_seconds = 0;
  std::string login_token;  // the login that carried the acceptance

  bool operator==(const PrivacyAcceptance&) const = default;
};

// Builds the acceptance from the owner identity and the login's four acceptance values.
// A blank or multi-line owner identity, or any acceptance value absent, fails with
// PrivacyAcceptanceMissing.
Result<PrivacyAcceptance, SyncAuthError> build_privacy_acceptance(std::string_view owner_identity,
                                                                  const PendingLogin& login);

}  // namespace feruna
