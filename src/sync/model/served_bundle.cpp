/*
 * Holds a download's body as one of three variants — bytes, an open stored file, or a streamed
 * body — together with its hash and bundle kind. Callers either read the whole body with
 * read_bytes or move it out once with take_body.
 */
#include "sync/model/served_bundle.h"

#include <cerrno>

namespace feruna {

ServedBundle::ServedBundle(SyncBundle bundle)
    : hash_(bundle.hash()), includes_review_database_(bundle.includes_review_database()) {
  body_ = std::move(bundle).take_bytes();
}

ServedBundle::ServedBundle(BundleFile file, std::string hash, bool includes_review_database)
    : body_(std::move(file)),
      hash_(std::move(hash)),
      includes_review_database_(includes_review_database) {}

ServedBundle::ServedBundle(StreamedBundleBody body, std::string hash)
    : body_(std::move(body)), hash_(std::move(hash)), includes_review_database_(false) {}

uint64_t ServedBundle::length() const {
  if (const auto* bytes = std::get_if<std::string>(&body_)) return bytes->size();
  if (const auto* streamed = std::get_if<StreamedBundleBody>(&body_)) return streamed->length;
  return std::get<BundleFile>(body_).length;
}

Result<std::string, SystemError> ServedBundle::read_bytes() const {
  if (const auto* bytes = std::get_if<std::string>(&body_)) return *bytes;
  if (const auto* streamed = std::get_if<StreamedBundleBody>(&body_)) {
    std::string made;
    const auto written =
        streamed->write([&made](std::string_view piece) -> Result<Unit, std::string> {
          made += piece;
          return Unit{};
        });
    // The sink's reason string is dropped. A failed write, or output of a different size from the
    // announced length (too short or too long), becomes EIO.
    if (!written || made.size() != streamed->length) return make_err(SystemError{EIO});
    return made;
  }
  const BundleFile& file = std::get<BundleFile>(body_);
  // Sized to the recorded length and filled from offset 0.
  std::string bytes(file.length, '\0');
  FERUNA_RETURN_IF_ERROR(read_bundle_file_at(file, 0, bytes.data(), bytes.size()));
  return bytes;
}

// Leaves body_ moved-from; only hash() and includes_review_database() stay meaningful.
std::variant<std::string, BundleFile, StreamedBundleBody> ServedBundle::take_body() && {
  return std::move(body_);
}

}  // namespace feruna
