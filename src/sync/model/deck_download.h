#pragma once
// DownloadScope and DownloadedBundle: the scope argument and result of download_deck.

#include <optional>
#include <string>

#include "sync/model/deck_visibility.h"
#include "sync/model/served_bundle.h"
#include "sync/model/sync_bundle.h"

namespace feruna {

enum class DownloadScope {
  Owner,   // the owner fetches the bundle as uploaded
  Shared,  // anyone fetches the content-only bundle
};

struct DownloadedBundle {
  ServedBundle bundle;  // includes_review_database() tells which kind is served
  std::string revision;
  DeckVisibility visibility;
  std::optional<std::string> last_upload_device_name;
};

}  // namespace feruna
