/*
 * Keeps hard links to the bundle files that a snapshot's deck rows name, in a staging tree for
 * this process. The constructor only fixes the path. link_all first removes any earlier tree, then
 * recreates each bundle's relative directories and links each file. The destructor removes the
 * tree again.
 */
#include "admin/bundle_staging.h"

#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "admin/private_files.h"
#include "admin/stored_bundle.h"
#include "base/system_error_text.h"
#include "sync/sqlite/deck_rows.h"

namespace feruna {

BundleStaging::BundleStaging(const std::filesystem::path& root)
    : root_(root), directory_(root / (".backup-staging-" + std::to_string(::getpid()))) {}

BundleStaging::~BundleStaging() { clear(); }

void BundleStaging::clear() {
  // A tree that does not exist, or cannot be removed, is passed over silently.
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

Result<bool, std::string> BundleStaging::link_all(SqliteConnection& snapshot) {
  clear();
  bool all_linked = true;
  auto decks = query_decks(snapshot, "FROM decks ORDER BY deck_uuid", std::nullopt);
  if (!decks) return make_err(decks.error().message());
  for (const DeckRecord& deck : decks.value()) {
    const StoredBundle stored = stored_bundle(deck);
    const std::filesystem::path source = root_ / stored.relative_path;
    const std::filesystem::path link = directory_ / stored.relative_path;
    if (auto made = make_private_directory(link.parent_path()); !made) {
      return make_err(made.error());
    }
    if (::link(source.c_str(), link.c_str()) != 0) {
      // Only a vanished source is tolerated; any other failure, EEXIST included, ends the staging
      // with an error.
      if (errno != ENOENT) {
        return make_err("could not stage bundle file " + source.string() + ": " +
                        system_error_text(errno));
      }
      all_linked = false;
    }
  }
  return all_linked;
}

}  // namespace feruna
