/*
 * Picks the bundle a download is served: the kept bundle as it stands, or a content-only
 * derivation streamed from study-history bytes. Whenever it streams, the owner of those bytes goes
 * into the body's closure as a type-erased keeper, so the string_view the stream reads stays valid
 * for the body's life. A recorded digest skips the counting pass that otherwise fixes the length
 * and hash before anything is sent.
 */
#include "sync/bundle/served_download_bundle.h"

#include <utility>

#include "base/trimmed_mapping.h"

namespace feruna {

std::optional<ContentOnlyDigest> recorded_content_digest(const DeckRecord& record) {
  // Both the current-hash mark and a length are needed; if either is missing, the caller has to
  // count again.
  if (!record.content_hash_current || !record.content_bundle_length) return std::nullopt;
  return ContentOnlyDigest{record.content_bundle_hash, *record.content_bundle_length};
}

Result<ServedBundle, SyncStoreError> streamed_content_only_bundle(
    std::shared_ptr<const void> keeper, std::string_view source,
    std::optional<ContentOnlyDigest> recorded, ReadProgress* progress) {
  if (!recorded) {
    auto counted = content_only_bundle_digest(source, progress);
    if (!counted) return make_err(SyncStoreError::invalid_metadata(counted.error().message()));
    recorded = std::move(counted).value();
  }
  const uint64_t length = recorded->length;
  // The hash is copied out first because the digest itself is moved into the body's closure below.
  std::string hash = recorded->hash;
  StreamedBundleBody body{length, [keeper = std::move(keeper), source, progress,
                                   digest = std::move(*recorded)](const BundleBytesSink& sink) {
                            return stream_content_only_bundle(source, digest, sink, progress);
                          }};
  return ServedBundle(std::move(body), std::move(hash));
}

Result<ServedBundle, SyncStoreError> streamed_content_only_bundle(
    MappedFile source, std::optional<ContentOnlyDigest> recorded) {
  auto mapping = std::make_shared<TrimmedMapping>(std::move(source));
  const std::string_view bytes = mapping->bytes();
  // Marking the whole map as passed lets the mapping drop pages an earlier reading left resident
  // before the first pass begins.
  mapping->passed(bytes.data() + bytes.size());
  ReadProgress* progress = mapping.get();
  return streamed_content_only_bundle(std::move(mapping), bytes, std::move(recorded), progress);
}

Result<ServedBundle, SyncStoreError> served_download_bundle(
    SyncBundle kept, bool content_only, std::optional<ContentOnlyDigest> recorded) {
  if (!content_only || !kept.includes_review_database()) return ServedBundle(std::move(kept));
  auto held = std::make_shared<const SyncBundle>(std::move(kept));
  const std::string_view source = held->bytes();
  return streamed_content_only_bundle(std::move(held), source, std::move(recorded));
}

}  // namespace feruna
