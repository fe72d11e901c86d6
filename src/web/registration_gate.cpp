/*
 * Decides from the privacy settings whether new accounts may register. In public mode,
 * registration_block_reason runs a fixed, ordered list of checks and returns the first failing
 * check's text behind a shared prefix. identity_block_reason first asks the same question, then
 * applies the domestic allow-list to one identity. A separate heuristic decides whether a
 * controller contact reaches someone outside a bare handle.
 */
#include "web/registration_gate.h"

#include "base/unicode_text.h"
#include "base/utf8_pieces.h"

namespace feruna {

namespace {

// Every block reason starts with this prefix. privacy_pages.cpp strips the same text, so the two
// must stay equal.
constexpr std::string_view kDisabled = "sync registration is disabled: ";

// Invalid UTF-8 pieces are skipped, so malformed bytes never count as white space.
bool contains_white_space(std::string_view text) {
  for (const Utf8Piece& piece : Utf8Pieces(text)) {
    if (piece.valid && is_unicode_white_space(piece.code_point)) return true;
  }
  return false;
}

// Each result is computed when the array is built, before any reason is chosen.
struct GateTest {
  bool passed;
  std::string_view reason;
};

}  // namespace

bool is_reachable_controller_contact(std::string_view contact) {
  const std::string_view text = trim_unicode(contact);
  if (text.starts_with("@") || text.starts_with("acct:")) return false;
  if (text.find('@') != std::string_view::npos) return true;
  if (text.starts_with("http://") || text.starts_with("https://")) return true;
  return contains_white_space(text);
}

// Returns a reference into config, so it must not outlive it. The fallback applies only when
// rights_contact has no value; an empty-string rights contact is returned as it is.
const std::optional<std::string>& effective_rights_contact(const PrivacyNoticeConfig& config) {
  return config.rights_contact ? config.rights_contact : config.controller_contact;
}

// Domestic mode skips every check. The array order is the reporting order: with both the name and
// the lawful basis missing, the name reason is returned. An absent contact is fed as "" to the
// reachability test, which fails, but the "not configured" test before it wins. The last test
// passes with either a rights or a complaint contact.
std::optional<std::string> registration_block_reason(const PrivacyNoticeConfig& config) {
  if (config.service_mode == ServiceMode::Domestic) return std::nullopt;
  const GateTest tests[] = {
      {config.controller_name.has_value(), "controller name is not configured"},
      {config.controller_contact.has_value(), "controller contact is not configured"},
      {is_reachable_controller_contact(config.controller_contact.value_or("")),
       "public servers need an email, web form, or postal controller contact; Fediverse-only "
       "contact is not enough"},
      {config.privacy_notice_version.has_value(), "privacy notice version is not configured"},
      {config.data_categories.has_value(), "processed data categories are not configured"},
      {config.processing_purposes.has_value(), "processing purposes are not configured"},
      {config.lawful_basis.has_value(), "lawful basis is not configured"},
      {config.recipients.has_value(), "recipient or processor information is not configured"},
      {config.international_transfers.has_value(),
       "international transfer statement is not configured"},
      {config.retention_policy.has_value(), "retention policy is not configured"},
      {config.rights_contact.has_value() || config.complaint_contact.has_value(),
       "rights or complaint contact is not configured"},
  };
  for (const GateTest& test : tests) {
    if (!test.passed) return std::string(kDisabled) + std::string(test.reason);
  }
  return std::nullopt;
}

// In public mode the allow-list is never consulted. In domestic mode an empty allow-list admits
// anyone; otherwise the identity must match an entry byte for byte.
std::optional<std::string> identity_block_reason(const PrivacyNoticeConfig& config,
                                                 std::string_view owner_identity) {
  if (auto reason = registration_block_reason(config)) return reason;
  if (config.service_mode == ServiceMode::Domestic &&
      !config.domestic_registration_allowlist.empty() &&
      !config.domestic_registration_allowlist.contains(std::string(owner_identity))) {
    return std::string(kDisabled) + "this domestic server only allows configured accounts";
  }
  return std::nullopt;
}

}  // namespace feruna
