/*
 * Compares the three kept figures with the counts from rows through a table of member pointers,
 * yielding one message per figure that differs.
 */
#include "admin/kept_figures.h"

namespace feruna {

std::vector<std::string> kept_figure_problems(const StoreCounts& kept, const StoreCounts& rows) {
  const struct {
    const char* name;
    // Read through kept.* and rows.*, so one loop covers all three figures.
    uint64_t StoreCounts::*figure;
  } figures[] = {{"decks", &StoreCounts::decks},
                 {"sessions", &StoreCounts::sessions},
                 {"stored bytes", &StoreCounts::stored_bytes}};
  std::vector<std::string> problems;
  for (const auto& [name, figure] : figures) {
    if (kept.*figure == rows.*figure) continue;
    problems.push_back("running total mismatch for " + std::string(name) + ": kept " +
                       std::to_string(kept.*figure) + ", rows give " +
                       std::to_string(rows.*figure));
  }
  return problems;
}

}  // namespace feruna
