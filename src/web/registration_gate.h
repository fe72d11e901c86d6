#pragma once
// The registration gate: whether this server may accept new accounts, decided anew on every
// request from the privacy settings.

#include <optional>
#include <string>
#include <string_view>

#include "sync/model/privacy_notice_config.h"

namespace feruna {

// None in domestic mode. In public mode the reason of the first missing piece, in this
// order: controller name, controller contact, a controller contact that is more than a
// Fediverse handle, notice version, data categories, purposes, lawful basis, recipients,
// international transfers, retention, and a rights or complaint contact. Every reason starts
// with "sync registration is disabled: ".
std::optional<std::string> registration_block_reason(const PrivacyNoticeConfig& config);

// registration_block_reason, then on a domestic server with a non-empty allow-list the
// identity must be on it (exact comparison), else "sync registration is disabled: this
// domestic server only allows configured accounts".
std::optional<std::string> identity_block_reason(const PrivacyNoticeConfig& config,
                                                 std::string_view owner_identity);

// Whether a controller contact names a way to reach a person outside the Fediverse: an
// e-mail address, a web form URL or a postal address (any white space inside).
bool is_reachable_controller_contact(std::string_view contact);

// The rights contact, or the controller contact where none is configured.
const std::optional<std::string>& effective_rights_contact(const PrivacyNoticeConfig& config);

}  // namespace feruna
