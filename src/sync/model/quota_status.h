#pragma once
// QuotaStatus: the configured storage limits and, for an owner, their current usage.

#include <cstdint>
#include <optional>

namespace feruna {

struct QuotaStatus {
  std::optional<uint64_t> max_decks_per_owner;
  std::optional<uint64_t> max_storage_bytes_per_owner;
  std::optional<uint64_t> max_storage_bytes_total;
  std::optional<uint64_t> owner_deck_count;     // present when an owner was given
  std::optional<uint64_t> owner_storage_bytes;  // present when an owner was given

  bool operator==(const QuotaStatus&) const = default;
};

}  // namespace feruna
