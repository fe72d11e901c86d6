#pragma once
// Privacy settings for tests: a public configuration that opens registration, and helpers
// that take one piece away.

#include "sync/model/privacy_notice_config.h"

namespace feruna::testing_support {

inline PrivacyNoticeConfig complete_public_config() {
  PrivacyNoticeConfig config;
  config.service_mode = ServiceMode::Public;
  config.controller_name = "Ada Operator";
  config.controller_contact = "privacy@sync.example";
  config.privacy_notice_version = "2026-01";
  config.data_categories = "Fediverse identity, decks and review history";
  config.processing_purposes = "Synchronising decks between devices";
  config.lawful_basis = "Contract";
  config.recipients = "No recipients";
  config.international_transfers = "None";
  config.retention_policy = "Until the account is deleted";
  config.complaint_contact = "The data protection authority";
  return config;
}

}  // namespace feruna::testing_support
