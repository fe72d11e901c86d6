#pragma once
// UploadRequest and UploadOutcome: the arguments and result of upload_deck.

#include <cstdint>
#include <optional>
#include <string>

#include "sync/model/deck_visibility.h"
#include "sync/model/sync_bundle.h"
#include "sync/model/upload_spool.h"

namespace feruna {

// One bundle of a spooled body, checked as SyncBundle::create checks it: its hash and length
// (never 0).
struct SpooledBundle {
  std::string hash;
  uint64_t length = 0;
};

// A body spooled while it arrived: the bundles it held (the content bundle, then the
// study-history bundle) and the file with their bytes (see UploadSpool::whole_body).
struct SpooledBody {
  std::optional<SpooledBundle> content;
  std::optional<SpooledBundle> study_history;
  UploadSpool file;
};

// Built and checked by the upload handler; at least one of the two bundles is present,
// either in memory or spooled.
struct UploadRequest {
  std::string deck_uuid;       // canonical UUID
  std::string owner_identity;  // the authenticated owner
  std::optional<std::string> expected_revision;
  std::optional<std::string> last_upload_device_name;
  std::optional<SyncBundle> content_bundle;
  std::optional<SyncBundle> study_history_bundle;
  DeckVisibility visibility = DeckVisibility::Private;
  // Set instead of the two bundles above when the body was spooled.
  std::optional<SpooledBody> spooled;
};

// Whether the upload keeps a study-history bundle (else its content bundle), and that
// bundle's hash; the byte counts of the two bundles (0 for an absent one).
bool keeps_study_history(const UploadRequest& request);
std::optional<std::string> study_history_hash(const UploadRequest& request);
uint64_t content_bundle_length(const UploadRequest& request);
uint64_t study_history_bundle_length(const UploadRequest& request);

struct UploadOutcome {
  std::string revision;  // the new revision
  // Hash of the stored bundle: the study-history bundle's if one was uploaded, else the
  // content bundle's.
  std::string bundle_hash;

  bool operator==(const UploadOutcome&) const = default;
};

}  // namespace feruna
