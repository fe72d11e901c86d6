#pragma once
// SessionSummary: one bearer session as its owner may see it, never its token or digest.

#include <cstdint>
#include <optional>
#include <string>

namespace feruna {

// How long a session's last use may lag behind: a session is written at most this often.
inline constexpr int64_t kSessionUseResolutionSeconds = 60;

struct SessionSummary {
  std::string session_id;  // opaque, names the session in sign-out forms
  std::optional<std::string> device_name;
  int64_t created_at_unix_seconds = 0;
  int64_t last_used_at_unix_seconds = 0;

  bool operator==(const SessionSummary&) const = default;
};

}  // namespace feruna
