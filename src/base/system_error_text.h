#pragma once
// The operating system's text for an errno value, for messages that carry it.

#include <string>

namespace feruna {

// For example "No such file or directory" for ENOENT.
std::string system_error_text(int error_number);

}  // namespace feruna
