/*
 * Guards a map from file identity to verified hash with one mutex. remember() records an entry
 * only when the identity held steady through the read, and verified() looks up the identity and
 * compares the stored hash.
 */
#include "sync/bundle_tree/verified_bundle_hashes.h"

#include <functional>

namespace feruna {

size_t VerifiedBundleHashes::IdentityHash::operator()(const FileIdentity& identity) const {
  size_t seed = 0;
  for (const uint64_t part :
       {identity.device, identity.inode, static_cast<uint64_t>(identity.size),
        static_cast<uint64_t>(identity.modified_ns), static_cast<uint64_t>(identity.changed_ns)}) {
    // Folds each of the five identity fields into the seed in a fixed order, so a change in any
    // field changes the input to the hash.
    seed ^= std::hash<uint64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
  }
  return seed;
}

bool VerifiedBundleHashes::verified(const FileIdentity& identity, std::string_view hash) const {
  const std::lock_guard lock(mutex_);
  const auto found = hashes_.find(identity);
  return found != hashes_.end() && found->second == hash;
}

void VerifiedBundleHashes::remember(const FileIdentity& before, const FileIdentity& after,
                                    int64_t started_ns, std::string hash) {
  if (before != after || before.changed_ns >= started_ns) return;
  const std::lock_guard lock(mutex_);
  // Clearing the whole map when it is full keeps it at or below capacity without tracking which
  // entries are oldest.
  if (hashes_.size() >= capacity_) hashes_.clear();
  hashes_.insert_or_assign(before, std::move(hash));
}

}  // namespace feruna
