/*
 * Reads user input as either an instance address or a fediverse account, giving the normalised
 * instance URL and, for an account, the owner identity built from its user part. Text is trimmed
 * first, and anything that does not split as an account is read as an instance.
 */
#include "sync_oauth/instance_address.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync_oauth/instance_url.h"
#include "sync_oauth/owner_identity.h"

namespace feruna {
namespace {

Result<InstanceAddress, OAuthError> read_as_instance(std::string_view text) {
  FERUNA_TRY(auto instance_url, normalize_instance_url(text));
  return InstanceAddress{std::move(instance_url), std::nullopt};
}

// The account's user and host when the text reads as one.
std::optional<std::pair<std::string_view, std::string_view>> split_account(std::string_view text) {
  // Text with a scheme is always read as an instance URL, even when it holds an @.
  if (text.find("://") != std::string_view::npos) return std::nullopt;
  if (text.starts_with("acct:")) {
    text = trim_unicode(text.substr(5));
    if (text.empty()) return std::nullopt;
  }
  while (text.starts_with('@')) text.remove_prefix(1);
  const size_t at = text.find('@');
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view user = trim_unicode(text.substr(0, at));
  const std::string_view host = trim_unicode(text.substr(at + 1));
  if (user.empty() || host.empty()) return std::nullopt;
  return std::make_pair(user, host);
}

}  // namespace

Result<InstanceAddress, OAuthError> parse_instance_or_account(std::string_view text) {
  const std::string_view trimmed = trim_unicode(text);
  const auto account = split_account(trimmed);
  if (!account) return read_as_instance(trimmed);
  FERUNA_TRY(auto instance_url, normalize_instance_url(account->second));
  FERUNA_TRY(auto identity, owner_identity_for(instance_url, account->first));
  return InstanceAddress{std::move(instance_url), std::move(identity)};
}

}  // namespace feruna
