#include "sync/bundle/content_only_bundle.h"

#include <chrono>
#include <cstdint>
#include <optional>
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

// The derived archive in memory, hashed as it is written unless its hash is known.
Result<SyncBundle, DeriveError> derive_to_memory(std::string_view source,
                                                 std::optional<std::string> known_hash) {
  std::string bytes;
  // Stored audio recompressed at level 1 can come out a little larger than it went in.
  bytes.reserve(source.size() + source.size() / 64 + 4096);
  prefer_huge_pages(bytes.data(), bytes.capacity());
  BundleHasher hasher;
  FERUNA_RETURN_IF_ERROR(
      write_content_only_archive(source, derivation_thread_count(), [&](std::string_view piece) {
        bytes += piece;
        if (!known_hash) hasher.update(piece);
      }));
  std::string hash = known_hash ? std::move(*known_hash) : hasher.finish();
  return SyncBundle::hashed_while_written(std::move(bytes), std::move(hash), false);
}

}  // namespace

Result<SyncBundle, DeriveError> derive_content_only_bundle(const SyncBundle& bundle) {
  if (!bundle.includes_review_database()) return bundle.clone();
  return derive_content_only_bundle(std::string_view(bundle.bytes()));
}

Result<SyncBundle, DeriveError> derive_content_only_bundle(std::string_view study_history_bytes) {
  return timed_derivation([&] { return derive_to_memory(study_history_bytes, std::nullopt); });
}

Result<SyncBundle, DeriveError> derive_content_only_bundle(std::string_view study_history_bytes,
                                                           std::string known_hash) {
  return timed_derivation(
      [&] { return derive_to_memory(study_history_bytes, std::move(known_hash)); });
}

Result<std::string, DeriveError> content_only_bundle_hash(const SyncBundle& bundle) {
  if (!bundle.includes_review_database()) return bundle.hash();
  return content_only_bundle_hash(std::string_view(bundle.bytes()));
}

Result<std::string, DeriveError> content_only_bundle_hash(std::string_view study_history_bytes,
                                                          ReadProgress* progress) {
  return timed_derivation([&]() -> Result<std::string, DeriveError> {
    BundleHasher hasher;
    FERUNA_RETURN_IF_ERROR(write_content_only_archive(
        study_history_bytes, derivation_thread_count(),
        [&hasher](std::string_view piece) { hasher.update(piece); }, progress));
    return hasher.finish();
  });
}

}  // namespace feruna
