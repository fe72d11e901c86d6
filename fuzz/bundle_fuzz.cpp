// Any bytes offered as a bundle are validated, and a study-history bundle derived, without
// a crash, a leak or reading out of bounds.

#include <cstddef>
#include <cstdint>
#include <string>

#include "sync/bundle/bundle_validation.h"
#include "sync/bundle/content_only_bundle.h"
#include "sync/model/sync_bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  const bool study_history = size > 0 && (data[size - 1] & 1) != 0;
  auto bundle = feruna::SyncBundle::create(bytes, feruna::bundle_hash(bytes), study_history);
  if (!bundle) return 0;
  (void)feruna::validate_bundle(bundle.value(), feruna::SyncLimits{});
  (void)feruna::derive_content_only_bundle(bundle.value());
  return 0;
}
