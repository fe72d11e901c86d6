#pragma once
// RederivationReport: the lines on standard error while a store re-derives, at start-up,
// the content hashes that an older derivation engine recorded. Such work may take minutes
// on a large store and runs before the first request is answered, so the operator sees
// how far it is.

#include <chrono>
#include <cstdint>
#include <string>

namespace feruna {

struct RederivationCounts {
  uint64_t rederived = 0;
  uint64_t skipped = 0;  // bundle unreadable or underivable; the row stays as it was
};

class RederivationReport {
 public:
  // Prints "re-deriving content hashes of {total} decks recorded by derivation engine
  // versions other than {current_version} ...". The version comes from the caller, which
  // links the derivation engine; this report does not.
  RederivationReport(uint64_t total, int64_t current_version);

  // One deck done, its stored bundle `bytes` long; prints "re-derived {done} of {total}
  // decks ..." when the last such line is 5 seconds old.
  void rederived(uint64_t bytes);
  // Prints "warning: could not re-derive the content hash of deck {uuid}: {reason}; its
  // recorded hash is kept".
  void skipped(const std::string& uuid, const std::string& reason);
  // Prints "re-derived content hashes of {n} decks ({MB} MB of bundles) in {s} s" and, when
  // some were skipped, ", {m} skipped"; returns the counts.
  RederivationCounts finish() const;

 private:
  uint64_t total_;
  uint64_t bytes_ = 0;
  RederivationCounts counts_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_line_;
};

}  // namespace feruna
