#include "admin/stored_bundle.h"

#include "sync/bundle_tree/bundle_file_names.h"

namespace feruna {

StoredBundle stored_bundle(const DeckRecord& deck) {
  const bool study_history = deck.study_history_bundle_hash.has_value();
  const std::string_view kind = study_history ? kStudyHistoryBundleKind : kContentBundleKind;
  return {std::filesystem::path("bundles") / deck.deck_uuid / bundle_file_name(kind, deck.revision),
          study_history ? *deck.study_history_bundle_hash : deck.content_bundle_hash};
}

}  // namespace feruna
