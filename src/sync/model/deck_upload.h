#pragma once
// UploadRequest and UploadOutcome: the arguments and result of upload_deck.

#include <optional>
#include <string>

#include "sync/model/deck_visibility.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

// Built and checked by the upload handler; at least one of the two bundles is present.
struct UploadRequest {
  std::string deck_uuid;       // canonical UUID
  std::string owner_identity;  // the authenticated owner
  std::optional<std::string> expected_revision;
  std::optional<std::string> last_upload_device_name;
  std::optional<SyncBundle> content_bundle;
  std::optional<SyncBundle> study_history_bundle;
  DeckVisibility visibility = DeckVisibility::Private;
};

struct UploadOutcome {
  std::string revision;  // the new revision
  // Hash of the stored bundle: the study-history bundle's if one was uploaded, else the
  // content bundle's.
  std::string bundle_hash;

  bool operator==(const UploadOutcome&) const = default;
};

}  // namespace feruna
