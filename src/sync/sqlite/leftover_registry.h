#pragma once
// LeftoverRegistry: what this process's failed operations could not clean up themselves:
// delete tombstones they could neither remove nor put back, temporary files and
// uncommitted revisions they could not remove. Each is settled by the next operation on
// its deck, inside that operation's transaction, or by the periodic sweep. Since the
// storage-root lock keeps other processes away, these are the only leftovers that can
// appear after start-up. Thread-safe.

#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace feruna {

struct Leftover {
  enum class Kind { Tombstone, Temporary, UncommittedRevision };
  Kind kind;
  // The tombstone's path, the temporary file's name, or the bundle file key.
  std::string value;
};

class LeftoverRegistry {
 public:
  void add(const std::string& deck_uuid, Leftover leftover);
  // Takes the deck's leftovers out of the registry; put back what could not be settled.
  std::vector<Leftover> take(const std::string& deck_uuid);
  void put_back(const std::string& deck_uuid, std::vector<Leftover> leftovers);
  bool has(const std::string& deck_uuid) const;
  // The decks that have leftovers now.
  std::vector<std::string> decks() const;
  // A cheap look before taking the lock: false when nothing is registered at all.
  bool empty() const { return count_.load(std::memory_order_acquire) == 0; }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Leftover>> by_deck_;
  std::atomic<size_t> count_ = 0;
};

}  // namespace feruna
