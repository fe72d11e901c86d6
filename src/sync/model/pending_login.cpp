/*
 * Validates and builds pending-login records. Every required text goes through require_auth_line,
 * which trims it and rejects blank or multi-line values. Optional texts are trimmed, or reset to
 * absent when blank. check_pending_login checks required columns, then optional ones, then
 * acceptance completeness, and reports only the first failure. The constructors take a fresh login
 * token. apply_binding and apply_acceptance overwrite fields without checking, so callers pass
 * values that check_binding or check_acceptance have already returned.
 */
#include "sync/model/pending_login.h"

#include "base/result.h"
#include "base/unicode_text.h"
#include "sync/model/auth_token.h"

namespace feruna {
namespace {

// Writes the trimmed line back into the caller's field. The checks below therefore normalise the
// record in place as well as validate it.
Result<Unit, SyncAuthError> require_field(std::string_view field, std::string& value) {
  FERUNA_TRY(auto line, require_auth_line(field, value));
  value = std::move(line);
  return Unit{};
}

Result<Unit, SyncAuthError> check_optional(std::string_view field,
                                           std::optional<std::string>& value) {
  // Absent stays absent. Only a present but blank value is turned into absent.
  if (!value) return Unit{};
  if (trim_unicode(*value).empty()) {
    value.reset();
    return Unit{};
  }
  // Pass only the non-blank case on, so blank never reaches require_line's empty-field error.
  return require_field(field, *value);
}

// Runs after check_optional has reset blank texts. For example, if accepted_notice_version is "  "
// and the other three are set, it is absent by now and is reported as empty here.
Result<Unit, SyncAuthError> check_acceptance_fields(PendingLogin& login) {
  const bool any = login.accepted_notice_version || login.accepted_notice_hash ||
                   login.accepted_lawful_basis || login.accepted_at_unix_seconds;
  if (!any) return Unit{};
  // The order of this array decides which missing column is named when several are missing.
  // accepted_at_unix_seconds is only tested for presence, not content.
  const std::pair<std::string_view, bool> columns[] = {
      {"accepted_notice_version", login.accepted_notice_version.has_value()},
      {"accepted_notice_hash", login.accepted_notice_hash.has_value()},
      {"accepted_lawful_basis", login.accepted_lawful_basis.has_value()},
      {"accepted_at_unix_seconds", login.accepted_at_unix_seconds.has_value()},
  };
  for (const auto& [column, present] : columns) {
    if (!present)
      return make_err(SyncAuthError::input(SyncInputError::empty_field(std::string(column))));
  }
  return Unit{};
}

}  // namespace

Result<PendingLogin, SyncAuthError> check_pending_login(PendingLogin login) {
  // Checked in this order and stopped at the first failure. The copy taken by value is returned
  // only when every check passes.
  const std::pair<std::string_view, std::string*> required[] = {
      {"login_token", &login.login_token},   {"instance_url", &login.instance_url},
      {"client_id", &login.client_id},       {"client_secret", &login.client_secret},
      {"redirect_uri", &login.redirect_uri},
  };
  for (const auto& [field, value] : required) {
    FERUNA_RETURN_IF_ERROR(require_field(field, *value));
  }
  // Blank texts here must become absent before check_acceptance_fields runs; otherwise a blank
  // acceptance value would count as present.
  const std::pair<std::string_view, std::optional<std::string>*> optional[] = {
      {"expected_owner_identity", &login.expected_owner_identity},
      {"accepted_notice_version", &login.accepted_notice_version},
      {"accepted_notice_hash", &login.accepted_notice_hash},
      {"accepted_lawful_basis", &login.accepted_lawful_basis},
      {"browser_nonce_digest", &login.browser_nonce_digest},
  };
  for (const auto& [field, value] : optional) {
    FERUNA_RETURN_IF_ERROR(check_optional(field, *value));
  }
  FERUNA_RETURN_IF_ERROR(check_acceptance_fields(login));
  return login;
}

Result<PendingLoginBinding, SyncAuthError> check_binding(PendingLoginBinding binding) {
  const std::pair<std::string_view, std::string*> required[] = {
      {"instance_url", &binding.instance_url},
      {"client_id", &binding.client_id},
      {"client_secret", &binding.client_secret},
      {"redirect_uri", &binding.redirect_uri},
  };
  for (const auto& [field, value] : required) {
    FERUNA_RETURN_IF_ERROR(require_field(field, *value));
  }
  FERUNA_RETURN_IF_ERROR(
      check_optional("expected_owner_identity", binding.expected_owner_identity));
  FERUNA_RETURN_IF_ERROR(check_optional("browser_nonce_digest", binding.browser_nonce_digest));
  return binding;
}

Result<NoticeAcceptance, SyncAuthError> check_acceptance(NoticeAcceptance acceptance) {
  const std::pair<std::string_view, std::string*> required[] = {
      {"accepted_notice_version", &acceptance.notice_version},
      {"accepted_notice_hash", &acceptance.notice_hash},
      {"accepted_lawful_basis", &acceptance.lawful_basis},
  };
  for (const auto& [field, value] : required) {
    FERUNA_RETURN_IF_ERROR(require_field(field, *value));
  }
  return acceptance;
}

Result<PendingLogin, SyncAuthError> new_placeholder_login(int64_t now) {
  // The placeholder values are used as given, with no check. Expected owner and browser nonce
  // digest are both absent.
  const PendingLoginBinding placeholder{std::string(kPlaceholderInstanceUrl),
                                        std::string(kPlaceholderOAuthValue),
                                        std::string(kPlaceholderOAuthValue),
                                        std::string(kPlaceholderOAuthValue),
                                        std::nullopt,
                                        std::nullopt};
  return new_bound_login(placeholder, now);
}

Result<PendingLogin, SyncAuthError> new_bound_login(const PendingLoginBinding& binding,
                                                    int64_t now) {
  // A token-generation failure is returned unchanged, and no login is built.
  FERUNA_TRY(auto token, new_login_token());
  PendingLogin login;
  login.login_token = std::move(token);
  // The acceptance fields keep their default absent state, which satisfies the all-or-nothing
  // rule.
  apply_binding(login, binding);
  login.created_at_unix_seconds = now;
  return login;
}

void apply_binding(PendingLogin& login, const PendingLoginBinding& binding) {
  login.instance_url = binding.instance_url;
  login.client_id = binding.client_id;
  login.client_secret = binding.client_secret;
  login.redirect_uri = binding.redirect_uri;
  // Copied even when absent, so applying a binding without these clears any earlier expected owner
  // or browser binding.
  login.expected_owner_identity = binding.expected_owner_identity;
  login.browser_nonce_digest = binding.browser_nonce_digest;
}

bool bound_to_browser(const PendingLogin& login, std::string_view browser_nonce_digest) {
  // A login without a digest matches no browser, not even for an empty argument.
  return login.browser_nonce_digest && *login.browser_nonce_digest == browser_nonce_digest;
}

void apply_acceptance(PendingLogin& login, const NoticeAcceptance& acceptance, int64_t now) {
  // All four are set together, which keeps the all-or-nothing acceptance rule.
  login.accepted_notice_version = acceptance.notice_version;
  login.accepted_notice_hash = acceptance.notice_hash;
  login.accepted_lawful_basis = acceptance.lawful_basis;
  login.accepted_at_unix_seconds = now;
}

}  // namespace feruna
