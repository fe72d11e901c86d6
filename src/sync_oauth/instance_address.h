#pragma once
// InstanceAddress: what the "Fediverse instance or account" form value names.

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

struct InstanceAddress {
  std::string instance_url;  // canonical
  // Present when an account (user@host) was entered: the identity the login must end with.
  std::optional<std::string> expected_owner_identity;

  bool operator==(const InstanceAddress&) const = default;
};

// Reads an instance ("host", "https://host:8443/") or an account ("user@host", "@user@host",
// "acct:user@host"). Text with "://", or without a non-empty name on both sides of an "@",
// is read as an instance URL. Fails with the errors of normalize_instance_url and, for an
// account, owner_identity_for.
Result<InstanceAddress, OAuthError> parse_instance_or_account(std::string_view text);

}  // namespace feruna
