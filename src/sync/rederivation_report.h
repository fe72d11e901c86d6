#pragma once
// RederivationReport: the lines on standard error while a store re-derives, at start-up,
// the content hashes that an older derivation engine recorded, or the content lengths that
// rows written before lengths were recorded lack. Such work may take minutes on a large store
// and runs before the first request is answered, so the operator sees how far it is.

#include <chrono>
#include <cstdint>
#include <string>

namespace feruna {

struct RederivationCounts {
  uint64_t rederived = 0;
  uint64_t skipped = 0;  // bundle unreadable or underivable; the row stays as it was
};

// What a pass does to its rows, which its lines name.
enum class RederivationCause {
  OtherEngine,    // hashes another derivation engine recorded are derived again
  MissingLength,  // rows without a content length get it
};

class RederivationReport {
 public:
  // Prints "re-deriving content hashes of {total} decks recorded by derivation engine
  // versions other than {current_version} ...", or for MissingLength "recording content
  // lengths of {total} decks written without one ...". The version comes from the caller,
  // which links the derivation engine; this report does not.
  RederivationReport(uint64_t total, int64_t current_version, RederivationCause cause);

  // One deck done, `bytes` of its stored bundle derived; prints "re-derived {done} of {total}
  // decks ..." (MissingLength: "recorded {done} of {total} content lengths ...") when the
  // last such line is 5 seconds old.
  void rederived(uint64_t bytes);
  // Prints "warning: could not re-derive the content hash of deck {uuid}: {reason}; its
  // recorded hash is kept" (MissingLength: "warning: could not record the content length of
  // deck {uuid}: {reason}; it stays unrecorded").
  void skipped(const std::string& uuid, const std::string& reason);
  // Prints "re-derived content hashes of {n} decks ({MB} MB of bundles) in {s} s"
  // (MissingLength: "recorded content lengths of {n} decks ...") and, when some were
  // skipped, ", {m} skipped"; returns the counts.
  RederivationCounts finish() const;

 private:
  uint64_t total_;
  RederivationCause cause_;
  uint64_t bytes_ = 0;
  RederivationCounts counts_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_line_;
};

}  // namespace feruna
