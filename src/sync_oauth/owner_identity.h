#pragma once
// Owner identities, "acct:{account}@{host}": the key of every account.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

// The identity of an account on the given instance. Leading "@" of the account name are
// dropped; a name that still holds "@" already names its host and is used as it is;
// otherwise the instance URL's host (without port) is appended. The name's letter case is
// kept. Fails with the instance URL's normalisation errors, InvalidField for a blank or
// multi-line account ("acct ...") or identity ("owner_identity ..."), and InvalidInstanceUrl
// "instance URL is missing a host".
Result<std::string, OAuthError> owner_identity_for(std::string_view instance_url,
                                                   std::string_view account);

}  // namespace feruna
