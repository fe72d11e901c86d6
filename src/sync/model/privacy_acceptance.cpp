/*
 * Combines an owner identity with the acceptance values a pending login carried into one record to
 * store. Any problem is reported as PrivacyAcceptanceMissing.
 */
#include "sync/model/privacy_acceptance.h"

namespace feruna {

Result<PrivacyAcceptance, SyncAuthError> build_privacy_acceptance(std::string_view owner_identity,
                                                                  const PendingLogin& login) {
  // The trimmed owner identity on success. Its specific input error is dropped below in favour of
  // PrivacyAcceptanceMissing.
  auto owner = require_line("owner_identity", owner_identity);
  if (!owner || !login.accepted_notice_version || !login.accepted_notice_hash ||
      !login.accepted_lawful_basis || !login.accepted_at_unix_seconds) {
    return make_err(SyncAuthError::privacy_acceptance_missing());
  }
  return PrivacyAcceptance{std::move(owner).value(),        *login.accepted_notice_version,
                           *login.accepted_notice_hash,     *login.accepted_lawful_basis,
                           *login.accepted_at_unix_seconds, login.login_token};
}

}  // namespace feruna
