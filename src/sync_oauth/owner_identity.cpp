#include "sync_oauth/owner_identity.h"

#include <optional>

#include "base/result.h"
#include "net/url.h"
#include "net/url_host.h"
#include "sync/model/sync_input_error.h"
#include "sync_oauth/instance_url.h"

namespace feruna {
namespace {

// Where an instance is reached: its URL's host and, unless it is 443, its port.
struct InstanceAuthority {
  std::string host;
  std::optional<std::string> port;  // decimal, as the URL writes it
};

// Fails like instance_url_host.
Result<InstanceAuthority, OAuthError> instance_authority(std::string_view instance_url) {
  FERUNA_TRY(auto host, instance_url_host(instance_url));
  const std::optional<uint16_t> port = parse_url(instance_url).value().port;
  if (!port) return InstanceAuthority{std::move(host), std::nullopt};
  return InstanceAuthority{std::move(host), std::to_string(*port)};
}

// The host an account name carries, canonical as a URL host, or none when it is not a host.
std::optional<std::string> account_host(std::string_view text) {
  auto host = parse_host(text, false);
  if (!host) return std::nullopt;
  std::string canonical = std::move(host).value();
  while (canonical.ends_with('.')) canonical.pop_back();
  if (canonical.empty()) return std::nullopt;
  return canonical;
}

// True when the text after an account name's "@" is the instance's host followed by
// exactly its port (":8443"), or by nothing when the instance is on 443.
bool names_instance(std::string_view text, const InstanceAuthority& instance) {
  // Only a bracketed IPv6 host holds ":" itself.
  size_t host_end = text.find(':');
  if (text.starts_with('[')) {
    host_end = text.find(']');
    if (host_end == std::string_view::npos) return false;
    ++host_end;
  }
  std::optional<std::string_view> port;
  if (host_end != std::string_view::npos && host_end < text.size()) {
    if (text[host_end] != ':') return false;
    port = text.substr(host_end + 1);
  }
  if (port != instance.port) return false;
  return account_host(text.substr(0, host_end)) == instance.host;
}

}  // namespace

Result<std::string, OAuthError> owner_identity_for(std::string_view instance_url,
                                                   std::string_view account) {
  FERUNA_TRY(auto normalized, normalize_instance_url(instance_url));
  FERUNA_TRY_MAP(auto name, require_line("acct", account), OAuthError::invalid_field);
  std::string_view rest = name;
  while (rest.starts_with('@')) rest.remove_prefix(1);
  FERUNA_TRY(auto instance, instance_authority(normalized));
  const size_t at = rest.find('@');
  if (at != std::string_view::npos) {
    // Any instance can answer any name; only its own host and port make the answer believable.
    if (!names_instance(rest.substr(at + 1), instance)) {
      return make_err(OAuthError::foreign_account(std::string(rest)));
    }
    rest = rest.substr(0, at);
  }
  // Another port of the same host is another instance, with accounts of its own.
  const std::string host = instance.port ? instance.host + ":" + *instance.port : instance.host;
  std::string identity = "acct:" + std::string(rest) + "@" + host;
  FERUNA_TRY_MAP(auto checked, require_line("owner_identity", identity), OAuthError::invalid_field);
  return checked;
}

}  // namespace feruna
