#include "sync/bundle/content_only_bundle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>

#include "base/huge_pages.h"
#include "base/result.h"
#include "sync/bundle/content_only_archive.h"
#include "sync/model/bundle_hasher.h"
#include "sync/model/sync_metrics.h"

namespace feruna {
namespace {

// Runs `derive`, timing it as one derivation.
template <typename Derive>
auto timed_derivation(Derive derive) {
  const auto started = std::chrono::steady_clock::now();
  auto result = derive();
  sync_metrics().derivation_duration.observe(std::chrono::steady_clock::now() - started);
  return result;
}

// The derived archive in memory, hashed as it is written.
Result<SyncBundle, DeriveError> derive_to_memory(std::string_view source) {
  std::string bytes;
  // Stored audio recompressed at level 1 can come out a little larger than it went in.
  bytes.reserve(source.size() + source.size() / 64 + 4096);
  prefer_huge_pages(bytes.data(), bytes.capacity());
  BundleHasher hasher;
  FERUNA_RETURN_IF_ERROR(
      write_content_only_archive(source, derivation_thread_count(), [&](std::string_view piece) {
        bytes += piece;
        hasher.update(piece);
      }));
  std::string hash = hasher.finish();
  return SyncBundle::hashed_while_written(std::move(bytes), std::move(hash), false);
}

// Hashes and counts the derived archive and passes it on to a sink while it stays within
// the expected length, keeping the last byte back for finish. A sink that fails asks the
// derivation to stop: nobody takes the rest.
class HeldBackSink {
 public:
  HeldBackSink(uint64_t length, const BundleBytesSink& sink)
      : passed_up_to_(length == 0 ? 0 : length - 1), sink_(sink) {}

  void operator()(std::string_view piece) {
    hasher_.update(piece);
    const uint64_t before = count_;
    count_ += piece.size();
    if (before <= passed_up_to_ && passed_up_to_ < count_) held_ = piece[passed_up_to_ - before];
    if (before < passed_up_to_) {
      pass(piece.substr(0, std::min<uint64_t>(piece.size(), passed_up_to_ - before)));
    }
  }

  std::stop_token stop_token() const { return stop_.get_token(); }
  bool failed() const { return failure_.has_value(); }

  // The sink's error, the mismatch, or the last byte passed on.
  Result<Unit, std::string> finish(const ContentOnlyDigest& expected) {
    if (failure_) return make_err(std::move(*failure_));
    if (count_ != expected.length || hasher_.finish() != expected.hash) {
      return make_err(std::string("derived archive does not match its recorded hash and length"));
    }
    if (expected.length > 0) pass(std::string_view(&held_, 1));
    if (failure_) return make_err(std::move(*failure_));
    return Unit{};
  }

 private:
  void pass(std::string_view bytes) {
    if (failure_ || bytes.empty()) return;
    auto sent = sink_(bytes);
    if (sent) return;
    failure_ = std::move(sent).error();
    stop_.request_stop();
  }

  uint64_t passed_up_to_;  // bytes before this offset go on at once
  const BundleBytesSink& sink_;
  BundleHasher hasher_;
  uint64_t count_ = 0;
  char held_ = 0;
  std::optional<std::string> failure_;
  std::stop_source stop_;
};

}  // namespace

Result<SyncBundle, DeriveError> derive_content_only_bundle(const SyncBundle& bundle) {
  if (!bundle.includes_review_database()) return bundle.clone();
  return derive_content_only_bundle(std::string_view(bundle.bytes()));
}

Result<SyncBundle, DeriveError> derive_content_only_bundle(std::string_view study_history_bytes) {
  return timed_derivation([&] { return derive_to_memory(study_history_bytes); });
}

Result<ContentOnlyDigest, DeriveError> content_only_bundle_digest(const SyncBundle& bundle) {
  if (!bundle.includes_review_database()) {
    return ContentOnlyDigest{bundle.hash(), bundle.bytes().size()};
  }
  return content_only_bundle_digest(std::string_view(bundle.bytes()));
}

Result<ContentOnlyDigest, DeriveError> content_only_bundle_digest(
    std::string_view study_history_bytes, ReadProgress* progress) {
  return timed_derivation([&]() -> Result<ContentOnlyDigest, DeriveError> {
    BundleHasher hasher;
    uint64_t length = 0;
    FERUNA_RETURN_IF_ERROR(write_content_only_archive(
        study_history_bytes, derivation_thread_count(),
        [&](std::string_view piece) {
          hasher.update(piece);
          length += piece.size();
        },
        progress));
    return ContentOnlyDigest{hasher.finish(), length};
  });
}

Result<Unit, std::string> stream_content_only_bundle(std::string_view study_history_bytes,
                                                     const ContentOnlyDigest& expected,
                                                     const BundleBytesSink& sink,
                                                     ReadProgress* progress) {
  return timed_derivation([&]() -> Result<Unit, std::string> {
    HeldBackSink held_back(expected.length, sink);
    auto written =
        write_content_only_archive(study_history_bytes, derivation_thread_count(),
                                   std::ref(held_back), progress, held_back.stop_token());
    // A stopped derivation leaves the sink's own error, and the last byte held back.
    if (!written && !held_back.failed()) return make_err(written.error().message());
    return held_back.finish(expected);
  });
}

}  // namespace feruna
