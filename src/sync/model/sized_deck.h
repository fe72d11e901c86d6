#pragma once
// SizedDeck: a deck with the bytes its store keeps for its bundle.

#include <cstdint>

#include "sync/model/deck_record.h"

namespace feruna {

struct SizedDeck {
  DeckRecord record;
  uint64_t stored_bytes = 0;

  bool operator==(const SizedDeck&) const = default;
};

}  // namespace feruna
