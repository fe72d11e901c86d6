#include "sync_oauth/owner_identity.h"

#include <optional>

#include "base/result.h"
#include "sync/model/sync_input_error.h"
#include "sync_oauth/instance_url.h"
#include "sync_oauth/url_host.h"

namespace feruna {
namespace {

// The host an account name carries, canonical as a URL host, or none when it is not a host.
std::optional<std::string> account_host(std::string_view text) {
  auto host = parse_host(text, false);
  if (!host) return std::nullopt;
  std::string canonical = std::move(host).value();
  while (canonical.ends_with('.')) canonical.pop_back();
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

}  // namespace

Result<std::string, OAuthError> owner_identity_for(std::string_view instance_url,
                                                   std::string_view account) {
  FERUNA_TRY(auto normalized, normalize_instance_url(instance_url));
  FERUNA_TRY_MAP(auto name, require_line("acct", account), OAuthError::invalid_field);
  std::string_view rest = name;
  while (rest.starts_with('@')) rest.remove_prefix(1);
  FERUNA_TRY(auto host, instance_url_host(normalized));
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    // Any instance can answer any name; only its own host makes the answer believable.
    if (account_host(rest.substr(at + 1)) != host) {
      return make_err(OAuthError::foreign_account(std::string(rest)));
    }
    rest = rest.substr(0, at);
  }
  std::string identity = "acct:" + std::string(rest) + "@" + host;
  FERUNA_TRY_MAP(auto checked, require_line("owner_identity", identity), OAuthError::invalid_field);
  return checked;
}

}  // namespace feruna
