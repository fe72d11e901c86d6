/*
 * Keeps leftovers per deck UUID in a mutex-guarded map, with an atomic total beside it so empty()
 * can answer without the lock. add and put_back raise the total and take lowers it by as many as
 * it removes, each change made while the mutex is held. has and take use empty() to skip the lock
 * when nothing is registered.
 */
#include "sync/sqlite/leftover_registry.h"

#include <utility>

namespace feruna {

void LeftoverRegistry::add(const std::string& deck_uuid, Leftover leftover) {
  const std::lock_guard lock(mutex_);
  by_deck_[deck_uuid].push_back(std::move(leftover));
  count_.fetch_add(1, std::memory_order_release);
}

std::vector<Leftover> LeftoverRegistry::take(const std::string& deck_uuid) {
  // Fast path: with nothing registered for any deck, the lock is never taken.
  if (empty()) return {};
  const std::lock_guard lock(mutex_);
  const auto found = by_deck_.find(deck_uuid);
  if (found == by_deck_.end()) return {};
  // The deck's whole list leaves at once and its map entry is erased; a caller that settles only
  // some must hand the rest to put_back.
  std::vector<Leftover> taken = std::move(found->second);
  by_deck_.erase(found);
  count_.fetch_sub(taken.size(), std::memory_order_release);
  return taken;
}

void LeftoverRegistry::put_back(const std::string& deck_uuid, std::vector<Leftover> leftovers) {
  // Returning early keeps an empty list out of the map, where it would make has() true for a deck
  // with nothing to settle.
  if (leftovers.empty()) return;
  const std::lock_guard lock(mutex_);
  count_.fetch_add(leftovers.size(), std::memory_order_release);
  // Appends to any leftovers added for the deck since take, rather than replacing them.
  auto& kept = by_deck_[deck_uuid];
  for (Leftover& leftover : leftovers) kept.push_back(std::move(leftover));
}

bool LeftoverRegistry::has(const std::string& deck_uuid) const {
  if (empty()) return false;
  const std::lock_guard lock(mutex_);
  return by_deck_.contains(deck_uuid);
}

std::vector<std::string> LeftoverRegistry::decks() const {
  const std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  // Deck UUIDs come out in the map's sorted order.
  for (const auto& entry : by_deck_) out.push_back(entry.first);
  return out;
}

}  // namespace feruna
