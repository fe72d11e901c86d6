#pragma once
// The hash that identifies the exact privacy notice a user accepted.

#include <string>

#include "sync/model/privacy_notice_config.h"

namespace feruna {

// "public" or "domestic".
std::string_view service_mode_text(ServiceMode mode);

// "sha256:" and 64 lower-case hex digits of SHA-256 over fourteen texts, each followed by a
// zero byte: mode, controller name, controller contact, Fediverse contact, DPO contact,
// rights contact (else the controller contact), version, data categories, purposes, lawful
// basis, recipients, international transfers, retention, complaint contact. An absent text
// adds only its zero byte; the allow-list is not part of it.
std::string notice_hash(const PrivacyNoticeConfig& config);

}  // namespace feruna
