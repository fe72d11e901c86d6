#include "sync_oauth/owner_identity.h"

#include "sync/sync_input_error.h"
#include "sync_oauth/instance_url.h"

namespace feruna {

Result<std::string, OAuthError> owner_identity_for(std::string_view instance_url,
                                                   std::string_view account) {
  auto normalized = normalize_instance_url(instance_url);
  if (!normalized) return make_err(std::move(normalized.error()));
  auto name = require_line("acct", account);
  if (!name) return make_err(OAuthError::invalid_field(std::move(name.error())));
  std::string_view rest = name.value();
  while (rest.starts_with('@')) rest.remove_prefix(1);
  std::string identity = "acct:" + std::string(rest);
  if (rest.find('@') == std::string_view::npos) {
    auto host = instance_url_host(normalized.value());
    if (!host) return make_err(std::move(host.error()));
    identity += "@" + host.value();
  }
  auto checked = require_line("owner_identity", identity);
  if (!checked) return make_err(OAuthError::invalid_field(std::move(checked.error())));
  return std::move(checked.value());
}

}  // namespace feruna
