#pragma once
// Owner identities, "acct:{account}@{host}": the key of every account.

#include <string>
#include <string_view>

#include "base/result.h"
#include "sync_oauth/oauth_error.h"

namespace feruna {

// The identity of an account on the given instance: an instance vouches only for its own
// accounts, and an instance on another port of a host is another instance. The identity's
// host part is the instance URL's host, followed by ":" and the port when that is not 443
// ("acct:alice@example.social:8443"). Leading "@" of the account name are dropped; a name
// that still holds "@" must name, after its first "@", the instance's own host (compared as
// URL hosts: letter case, international forms and trailing dots do not matter) followed by
// exactly ":" and the instance's port, or by nothing for 443; it is written with the
// instance's host part. The name's letter case is kept. Fails with the instance URL's
// normalisation errors, InvalidField for a blank or multi-line account ("acct ...") or
// identity ("owner_identity ..."), InvalidInstanceUrl "instance URL is missing a host", and
// ForeignAccount when the name carries any other host or port.
Result<std::string, OAuthError> owner_identity_for(std::string_view instance_url,
                                                   std::string_view account);

}  // namespace feruna
