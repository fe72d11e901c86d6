/*
 * Reaches an upload's kept bundle either in memory or through a mapped spool file. map_spool
 * checks that the spool was written and holds exactly the declared bytes, then maps it.
 * KeptUpload::open slices the kept bundle out of that mapping, and read_spooled_body copies every
 * bundle into memory. The copies report their progress to the mapping piece by piece.
 */
#include "sync/kept_upload.h"

#include "sync/deck_rules.h"
#include "sync/model/sync_input_error.h"

namespace feruna {

namespace {

uint64_t length_of(const std::optional<SpooledBundle>& bundle) {
  return bundle ? bundle->length : 0;
}

// The file's bytes mapped, once they are checked to be what the body declared: a spool of
// a whole body holds the content bundle first, any other only the kept bundle.
Result<std::unique_ptr<TrimmedMapping>, SyncStoreError> map_spool(const std::string& deck_uuid,
                                                                  const SpooledBody& body) {
  const UploadSpool& file = body.file;
  FERUNA_RETURN_IF_ERROR(file.written());
  // A whole-body spool holds both bundles, content first; any other spool holds only the kept one.
  // With content 100 and history 40, a whole body expects 140 and a kept-only spool expects 40.
  const uint64_t expected = !file.whole_body()
                                ? length_of(body.study_history ? body.study_history : body.content)
                                : length_of(body.content) + length_of(body.study_history);
  if (file.size() != expected) {
    return make_err(SyncStoreError::invalid_metadata("spooled upload of " + deck_uuid +
                                                     " does not hold its declared bytes"));
  }
  auto mapping = TrimmedMapping::map(file.fd(), static_cast<size_t>(file.size()));
  if (!mapping) {
    return make_err(SyncStoreError::io_errno("could not read sync server temporary bundle file",
                                             file.name(), mapping.error().number));
  }
  return std::move(mapping).value();
}

// A copy of `bytes`, a view into `mapping`, made a piece at a time with each piece reported,
// so that the mapping does not hold the whole of it beside the copy.
std::string copy_reporting(std::string_view bytes, TrimmedMapping& mapping) {
  constexpr size_t kPiece = 1u << 20;
  std::string copy;
  copy.reserve(bytes.size());
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    copy.append(bytes.substr(at, kPiece));
    // Reports the end of what has been copied so far. With 2.5 MiB of bytes, reports fall at 1, 2
    // and 2.5 MiB, because substr clamps the last piece.
    mapping.passed(bytes.data() + copy.size());
  }
  return copy;
}

}  // namespace

Result<KeptUpload, SyncStoreError> KeptUpload::open(const UploadRequest& request) {
  if (!request.spooled) {
    // A request in memory uses its bundle's own bytes, so no mapping is held.
    FERUNA_TRY_MAP(const SyncBundle* kept, kept_upload_bundle(request), SyncStoreError::input);
    return KeptUpload(nullptr, kept->bytes(), kept->hash(), kept->includes_review_database());
  }
  const SpooledBody& body = *request.spooled;
  const std::optional<SpooledBundle>& kept = body.study_history ? body.study_history : body.content;
  if (!kept) return make_err(SyncStoreError::input(SyncInputError::upload_without_bundle()));
  FERUNA_TRY(auto mapping, map_spool(request.deck_uuid, body));
  // Only in a whole-body spool does the history bundle sit after the content, so the offset skips
  // the content's length; otherwise the kept bundle starts at 0.
  const uint64_t offset =
      body.file.whole_body() && body.study_history ? length_of(body.content) : 0;
  const std::string_view bytes = mapping->bytes().substr(static_cast<size_t>(offset));
  return KeptUpload(std::move(mapping), bytes, kept->hash, body.study_history.has_value());
}

Result<UploadRequest, SyncStoreError> read_spooled_body(UploadRequest request) {
  if (!request.spooled) return request;
  SpooledBody body = std::move(*request.spooled);
  request.spooled.reset();
  if (!body.file.whole_body()) {
    return make_err(SyncStoreError::invalid_metadata("spooled upload of " + request.deck_uuid +
                                                     " does not hold its whole body"));
  }
  FERUNA_TRY(auto mapping, map_spool(request.deck_uuid, body));
  const std::string_view bytes = mapping->bytes();
  const uint64_t content_length = length_of(body.content);
  if (body.content) {
    // The content takes the first content_length bytes and the history takes the rest; each copy
    // is paired with its declared hash.
    request.content_bundle = SyncBundle::hashed_while_written(
        copy_reporting(bytes.substr(0, content_length), *mapping), body.content->hash, false);
  }
  if (body.study_history) {
    request.study_history_bundle = SyncBundle::hashed_while_written(
        copy_reporting(bytes.substr(content_length), *mapping), body.study_history->hash, true);
  }
  return request;
}

}  // namespace feruna
