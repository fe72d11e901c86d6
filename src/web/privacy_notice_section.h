#pragma once
// The privacy notice as an HTML section, shown on the privacy and registration pages.

#include <string>

#include "sync/model/privacy_notice_config.h"

namespace feruna {

// The heading, the service-mode paragraph and a definition list of the configured notice
// texts (blank ones and a version of "initial", in any case, left out); every text escaped.
std::string privacy_notice_section(const PrivacyNoticeConfig& config);

}  // namespace feruna
