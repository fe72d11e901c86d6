#pragma once
// PrivacyNoticeConfig: the deployment's service mode and legal texts, read once at start-up.

#include <optional>
#include <set>
#include <string>

namespace feruna {

enum class ServiceMode { Public, Domestic };

// Every text is trimmed, one line, and absent when unset or blank.
struct PrivacyNoticeConfig {
  ServiceMode service_mode = ServiceMode::Public;
  std::optional<std::string> controller_name;
  std::optional<std::string> controller_contact;
  std::optional<std::string> controller_fedi;
  std::optional<std::string> dpo_contact;
  std::optional<std::string> rights_contact;
  std::optional<std::string> privacy_notice_version;
  std::optional<std::string> data_categories;
  std::optional<std::string> processing_purposes;
  std::optional<std::string> lawful_basis;
  std::optional<std::string> recipients;
  std::optional<std::string> international_transfers;
  std::optional<std::string> retention_policy;
  std::optional<std::string> complaint_contact;
  // Owner identities allowed to register on a domestic server; ordered, no duplicates.
  std::set<std::string> domestic_registration_allowlist;

  bool operator==(const PrivacyNoticeConfig&) const = default;
};

}  // namespace feruna
