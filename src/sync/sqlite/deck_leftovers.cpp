/*
 * Settles the leftovers registered for one deck against its row's current bundle key. All of the
 * deck's leftovers are taken from the registry, and each is handled by kind: tombstones removed or
 * restored, temporary files removed, uncommitted revisions cleaned. Those that fail are put back
 * for a later attempt.
 */
#include "sync/sqlite/deck_leftovers.h"

#include <sys/stat.h>

#include <cerrno>
#include <vector>

#include "sync/bundle_tree/bundle_file_names.h"

namespace feruna {
namespace {

Result<Unit, SyncStoreError> settle_uncommitted(const BundleBlobStore& bundles,
                                                const std::string& deck_uuid,
                                                const std::string& key) {
  // The content kind is checked first, then study history. Finding either file removes every
  // uncommitted file of the key in one call; finding neither leaves nothing to do.
  for (std::string_view kind : {kContentBundleKind, kStudyHistoryBundleKind}) {
    FERUNA_TRY(auto present, bundles.has_bundle_file(deck_uuid, bundle_file_name(kind, key)));
    if (present) return bundles.remove_uncommitted_bundle_files(deck_uuid, key);
  }
  return Unit{};
}

Result<Unit, SyncStoreError> settle(const BundleBlobStore& bundles, const std::string& deck_uuid,
                                    const Leftover& leftover,
                                    const std::optional<std::string>& row_key) {
  switch (leftover.kind) {
    case Leftover::Kind::Tombstone: {
      struct stat info {};
      // Settled meanwhile by the sweep's walk of the tree.
      if (::lstat(leftover.value.c_str(), &info) != 0 && errno == ENOENT) return Unit{};
      if (!row_key) return bundles.remove_delete_tombstone(leftover.value);
      return bundles.restore_bundle_directory(deck_uuid, leftover.value);
    }
    case Leftover::Kind::Temporary: {
      FERUNA_TRY(auto present, bundles.has_temporary_bundle_file(deck_uuid, leftover.value));
      if (!present) return Unit{};
      return bundles.remove_temporary_bundle_file(deck_uuid, leftover.value);
    }
    case Leftover::Kind::UncommittedRevision:
      // The optional equals the string only when the row exists and names this key.
      if (row_key == leftover.value) return Unit{};
      return settle_uncommitted(bundles, deck_uuid, leftover.value);
  }
  return Unit{};
}

}  // namespace

Result<Unit, SyncStoreError> settle_deck_leftovers(const BundleBlobStore& bundles,
                                                   LeftoverRegistry& registry,
                                                   const std::string& deck_uuid,
                                                   const std::optional<std::string>& row_key) {
  std::vector<Leftover> unsettled;
  std::optional<SyncStoreError> first_failure;
  // Every leftover is tried even after a failure, but only the first error is kept to return.
  for (Leftover& leftover : registry.take(deck_uuid)) {
    auto settled = settle(bundles, deck_uuid, leftover, row_key);
    if (settled) continue;
    if (!first_failure) first_failure = std::move(settled).error();
    unsettled.push_back(std::move(leftover));
  }
  // Called even with an empty list, so the registry holds exactly the leftovers that failed this
  // time.
  registry.put_back(deck_uuid, std::move(unsettled));
  if (first_failure) return make_err(std::move(*first_failure));
  return Unit{};
}

}  // namespace feruna
