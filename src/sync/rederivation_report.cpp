/*
 * Prints the progress lines of one re-derivation pass to standard error. The constructor announces
 * the pass, `rederived` and `skipped` count each deck, and `finish` prints the summary and returns
 * the counts. Which wording each line uses is fixed by the cause given at construction. Progress
 * lines are throttled through `last_line_`, which starts at the construction time, so the first
 * one appears no sooner than five seconds after the announcement.
 */
#include "sync/rederivation_report.h"

#include <cinttypes>
#include <cstdio>

namespace feruna {

// `last_line_` is initialised from `started_`, which is declared before it in the class, so it
// already holds the start time when copied.
RederivationReport::RederivationReport(uint64_t total, int64_t current_version,
                                       RederivationCause cause)
    : total_(total),
      cause_(cause),
      started_(std::chrono::steady_clock::now()),
      last_line_(started_) {
  if (cause_ == RederivationCause::MissingLength) {
    std::fprintf(stderr, "recording content lengths of %" PRIu64 " decks written without one ...\n",
                 total_);
    return;
  }
  std::fprintf(stderr,
               "re-deriving content hashes of %" PRIu64
               " decks recorded by derivation engine versions other than %" PRId64 " ...\n",
               total_, current_version);
}

void RederivationReport::rederived(uint64_t bytes) {
  ++counts_.rederived;
  bytes_ += bytes;
  const auto now = std::chrono::steady_clock::now();
  // Only `rederived` prints progress, so a run of skipped decks alone never advances the throttle.
  if (now - last_line_ < std::chrono::seconds(5)) return;
  last_line_ = now;
  // Skipped decks count towards `done` so that it can reach `total_`; a deck that has vanished
  // since it was listed is counted by neither method.
  const uint64_t done = counts_.rederived + counts_.skipped;
  if (cause_ == RederivationCause::MissingLength) {
    std::fprintf(stderr, "recorded %" PRIu64 " of %" PRIu64 " content lengths ...\n", done, total_);
    return;
  }
  std::fprintf(stderr, "re-derived %" PRIu64 " of %" PRIu64 " decks ...\n", done, total_);
}

void RederivationReport::skipped(const std::string& uuid, const std::string& reason) {
  ++counts_.skipped;
  if (cause_ == RederivationCause::MissingLength) {
    std::fprintf(stderr,
                 "warning: could not record the content length of deck %s: %s; it stays "
                 "unrecorded\n",
                 uuid.c_str(), reason.c_str());
    return;
  }
  std::fprintf(stderr,
               "warning: could not re-derive the content hash of deck %s: %s; its recorded "
               "hash is kept\n",
               uuid.c_str(), reason.c_str());
}

RederivationCounts RederivationReport::finish() const {
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
  std::string tail;
  if (counts_.skipped > 0) tail = ", " + std::to_string(counts_.skipped) + " skipped";
  const char* done = cause_ == RederivationCause::MissingLength ? "recorded content lengths"
                                                                : "re-derived content hashes";
  // Only the re-derived count appears as "{n} decks". MB is decimal: 2,500,000 bytes prints "2.5
  // MB". Content rows report zero bytes, so they add nothing to it.
  std::fprintf(stderr, "%s of %" PRIu64 " decks (%.1f MB of bundles) in %.2f s%s\n", done,
               counts_.rederived, static_cast<double>(bytes_) / 1e6, took.count(), tail.c_str());
  return counts_;
}

}  // namespace feruna
