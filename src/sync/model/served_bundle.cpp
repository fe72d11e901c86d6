#include "sync/model/served_bundle.h"

namespace feruna {

ServedBundle::ServedBundle(SyncBundle bundle)
    : hash_(bundle.hash()), includes_review_database_(bundle.includes_review_database()) {
  body_ = std::move(bundle).take_bytes();
}

ServedBundle::ServedBundle(SyncBundle bundle, std::shared_ptr<const void> source)
    : ServedBundle(std::move(bundle)) {
  source_ = std::move(source);
}

ServedBundle::ServedBundle(BundleFile file, std::string hash, bool includes_review_database)
    : body_(std::move(file)),
      hash_(std::move(hash)),
      includes_review_database_(includes_review_database) {}

uint64_t ServedBundle::length() const {
  if (const auto* bytes = std::get_if<std::string>(&body_)) return bytes->size();
  return std::get<BundleFile>(body_).length;
}

Result<std::string, SystemError> ServedBundle::read_bytes() const {
  if (const auto* bytes = std::get_if<std::string>(&body_)) return *bytes;
  const BundleFile& file = std::get<BundleFile>(body_);
  std::string bytes(file.length, '\0');
  FERUNA_RETURN_IF_ERROR(read_bundle_file_at(file, 0, bytes.data(), bytes.size()));
  return bytes;
}

std::variant<std::string, BundleFile> ServedBundle::take_body() && { return std::move(body_); }

}  // namespace feruna
