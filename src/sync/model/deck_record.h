#pragma once
// DeckRecord: one stored deck as a store hands it out.

#include <cstdint>
#include <optional>
#include <string>

#include "sync/model/deck_metadata.h"
#include "sync/model/deck_visibility.h"

namespace feruna {

struct DeckRecord {
  std::string deck_uuid;  // canonical lower-case UUID
  std::string owner_identity;
  DeckVisibility visibility = DeckVisibility::Private;
  std::string revision;  // decimal text of a positive integer
  // Hash of the content-only bundle; derived from the stored study-history bundle when
  // study_history_bundle_hash is present.
  std::string content_bundle_hash;
  std::optional<std::string> study_history_bundle_hash;
  std::optional<std::string> last_upload_device_name;
  DeckMetadata metadata;
  // The SQLite store's name component that keeps the bundle files of one life of the deck
  // apart from another's (bundle_file_names.h); empty in the other stores and for rows
  // written before it was recorded.
  std::string bundle_incarnation = {};
  // Whether this build's derivation engine recorded content_bundle_hash (derivation_version.h),
  // so that a derivation of the stored bundle gives bytes of that hash. Only the SQLite
  // store reads it from the row; the other stores leave it true and never look at it.
  bool content_hash_current = true;
  // The byte count of the content-only bundle; none for rows written before it was recorded.
  std::optional<uint64_t> content_bundle_length = {};

  // The recorded hash of the one bundle file the row keeps: the study-history bundle when
  // there is one, else the content bundle.
  const std::string& kept_bundle_hash() const {
    return study_history_bundle_hash ? *study_history_bundle_hash : content_bundle_hash;
  }

  bool operator==(const DeckRecord&) const = default;
};

}  // namespace feruna
