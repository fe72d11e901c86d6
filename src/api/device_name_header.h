#pragma once
// The device name a client may send with an upload or a login poll.

#include <optional>
#include <string>

#include "http/http_request.h"

namespace feruna {

// The trimmed "x-feruna-device-name" header; none when absent, blank or not on one line.
std::optional<std::string> device_name_header(const HttpRequest& request);

}  // namespace feruna
