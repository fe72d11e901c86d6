#pragma once
// The figures a store keeps in one row each (the deck and session counts, the running total
// of the stored bytes) beside what its rows give, as `check` compares them on either store.

#include <string>
#include <vector>

#include "sync/model/store_counts.h"

namespace feruna {

// One line per figure that differs, in the order decks, sessions, stored bytes:
//   "running total mismatch for {decks|sessions|stored bytes}: kept {kept}, rows give {rows}"
std::vector<std::string> kept_figure_problems(const StoreCounts& kept, const StoreCounts& rows);

}  // namespace feruna
