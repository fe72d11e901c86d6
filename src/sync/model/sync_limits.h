#pragma once
// SyncLimits: the operator's size, count and rate limits, read once at start-up.

#include <cstdint>
#include <optional>

namespace feruna {

// Absent means "no such limit". A default-constructed value holds the start-up defaults.
// A value equal to its limit passes; only a greater one is refused.
struct SyncLimits {
  std::optional<uint64_t> max_bundle_bytes = 536870912;            // 512 MiB
  std::optional<uint64_t> max_bundle_expanded_bytes = 1073741824;  // 1 GiB
  std::optional<uint64_t> max_bundle_entries = 20000;
  std::optional<uint64_t> max_deck_file_bytes = 52428800;  // 50 MiB
  std::optional<uint64_t> max_decks_per_owner;
  std::optional<uint64_t> max_storage_bytes_per_owner;
  std::optional<uint64_t> max_storage_bytes_total;
  std::optional<uint64_t> max_oauth_starts_per_client_per_hour = 30;
  std::optional<uint64_t> max_oauth_starts_per_instance_per_hour = 200;
  std::optional<uint64_t> max_pending_oauth_logins_per_instance = 100;

  bool operator==(const SyncLimits&) const = default;
};

}  // namespace feruna
