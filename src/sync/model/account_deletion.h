#pragma once
// AccountDeletion: what delete_account removed.

#include <cstdint>

namespace feruna {

struct AccountDeletion {
  uint64_t deleted_decks = 0;
  uint64_t deleted_sessions = 0;

  bool operator==(const AccountDeletion&) const = default;
};

}  // namespace feruna
