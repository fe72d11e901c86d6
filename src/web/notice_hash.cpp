/*
 * Derives a fingerprint of the privacy notice. It joins the service mode and every notice text,
 * each ended by a zero byte, and hashes the result with bundle_hash.
 */
#include "web/notice_hash.h"

#include "sync/model/sync_bundle.h"
#include "web/registration_gate.h"

namespace feruna {

std::string_view service_mode_text(ServiceMode mode) {
  switch (mode) {
    case ServiceMode::Public:
      return "public";
    case ServiceMode::Domestic:
      return "domestic";
  }
  // Reached only for a value outside the enum, which is treated as public.
  return "public";
}

std::string notice_hash(const PrivacyNoticeConfig& config) {
  std::string input(service_mode_text(config.service_mode));
  input += '\0';
  const std::optional<std::string>* texts[] = {
      &config.controller_name,   &config.controller_contact,        &config.controller_fedi,
      &config.dpo_contact,       &effective_rights_contact(config), &config.privacy_notice_version,
      &config.data_categories,   &config.processing_purposes,       &config.lawful_basis,
      &config.recipients,        &config.international_transfers,   &config.retention_policy,
      &config.complaint_contact,
  };
  for (const std::optional<std::string>* text : texts) {
    input += text->value_or("");
    // The zero separators keep neighbouring texts apart. For example, "ab" followed by "" and "a"
    // followed by "b" give different inputs.
    input += '\0';
  }
  return bundle_hash(input);
}

}  // namespace feruna
