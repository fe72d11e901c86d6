#pragma once
// VerifiedBundleHashes: the hashes of stored bundle files that were read and found equal to
// their row's, keyed by the file's identity, so that a file is read again only once it has
// changed. Damage that leaves the identity as it was (failing media) is the scrub's to find.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "sync/bundle_tree/file_identity.h"

namespace feruna {

class VerifiedBundleHashes {
 public:
  // Holds at most `capacity` files; when full, everything is forgotten at once.
  explicit VerifiedBundleHashes(size_t capacity = 4096) : capacity_(capacity) {}

  // Whether the file with `identity` was read and found to hash to `hash`. Thread-safe.
  bool verified(const FileIdentity& identity, std::string_view hash) const;

  // Records that the file hashes to `hash`, read from `started_ns` (coarse_file_clock_ns)
  // on, with identity `before` at the start and `after` at the end. Nothing is recorded
  // when they differ, or when the change time is not before `started_ns`: a write in the
  // same tick of the clock as the last one would leave the change time as it was.
  // Thread-safe.
  void remember(const FileIdentity& before, const FileIdentity& after, int64_t started_ns,
                std::string hash);

 private:
  struct IdentityHash {
    size_t operator()(const FileIdentity& identity) const;
  };

  mutable std::mutex mutex_;
  std::unordered_map<FileIdentity, std::string, IdentityHash> hashes_;
  size_t capacity_;
};

}  // namespace feruna
