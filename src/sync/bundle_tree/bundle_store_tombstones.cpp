// Delete tombstones: a deck directory moved aside while its deletion is uncommitted.

#include <unistd.h>

#include <cerrno>

#include "base/result.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_root.h"
#include "sync/bundle_tree/storage_tree_removal.h"
#include "sync/bundle_tree/tombstone_merge.h"

namespace feruna {

namespace {

constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";
constexpr std::string_view kRestore =
    "could not restore sync server bundle directory after failed deletion";
// Bounds the search for a free tombstone name: once attempts 0 to 999 are all taken, the move
// fails with invalid_metadata instead of looping.
constexpr int kTombstoneNameAttempts = 1000;

// Every restore failure reports the tombstone's path, not the deck's, under the kRestore message.
SyncStoreError restore_error(const std::filesystem::path& path, int error) {
  return SyncStoreError::io_errno(std::string(kRestore), path.string(), error);
}

}  // namespace

// Returns the tombstone path, which remove_delete_tombstone and restore_bundle_directory take, or
// no path when bundles or the deck directory is absent.
Result<std::optional<std::filesystem::path>, SyncStoreError>
BundleStore::move_bundle_directory_aside(std::string_view uuid) const {
  using Tombstone = std::optional<std::filesystem::path>;
  FERUNA_TRY(auto root, open_storage_root(root_));
  FERUNA_TRY(auto bundles, open_existing_storage_child(root, root.directory, kBundlesDirectoryName,
                                                       kInspectBundles));
  if (!bundles) return Tombstone();
  const StorageDirectory& bundles_directory = *bundles;
  FERUNA_TRY(auto deck,
             open_existing_storage_child(root, bundles_directory, uuid, kInspectBundles));
  if (!deck) return Tombstone();
  // The clock is read once, so successive attempts differ only in the attempt number passed to
  // delete_tombstone_name.
  const int64_t seconds = clock_();
  for (int attempt = 0; attempt < kTombstoneNameAttempts; ++attempt) {
    std::string name = delete_tombstone_name(uuid, ::getpid(), seconds, attempt);
    // The built name must be a single path component before it is used in a rename inside bundles.
    FERUNA_RETURN_IF_ERROR(
        require_single_component(name, "sync server delete tombstone directory"));
    // A tombstone of an earlier deletion of this deck may still be on its way out.
    auto moved = bundles_directory.rename_entry(uuid, bundles_directory, name, /*replace=*/false);
    if (moved) return Tombstone(bundles_directory.child_path(name));
    // EEXIST or ENOTEMPTY means another entry holds the name, so the next attempt's name is tried.
    if (moved.error() == EEXIST || moved.error() == ENOTEMPTY) continue;
    // The deck directory vanished after it was opened, so nothing was moved aside and no tombstone
    // is reported.
    if (moved.error() == ENOENT) return Tombstone();
    return make_err(
        SyncStoreError::io_errno("could not move sync server bundle directory aside for deletion",
                                 bundles_directory.child_path(uuid).string(), moved.error()));
  }
  return make_err(SyncStoreError::invalid_metadata(
      "could not allocate sync server delete tombstone directory name"));
}

Result<Unit, SyncStoreError> BundleStore::remove_delete_tombstone(
    const std::optional<std::filesystem::path>& tombstone) const {
  // No tombstone means the deletion moved nothing aside, so there is nothing to remove.
  if (!tombstone) return Unit{};
  return remove_storage_tree(*tombstone, "could not remove sync server delete tombstone");
}

Result<Unit, SyncStoreError> BundleStore::restore_bundle_directory(
    std::string_view uuid, const std::optional<std::filesystem::path>& tombstone) const {
  // Nothing was moved aside, so there is nothing to restore.
  if (!tombstone) return Unit{};
  auto uuid_ok = require_single_component(uuid, "sync server storage directory");
  if (!uuid_ok) return uuid_ok;
  FERUNA_TRY(auto root, open_storage_root(root_));
  // Lookup mode, so a bundles directory that is missing by now fails the restore rather than being
  // created.
  FERUNA_TRY(auto bundles, open_storage_child(root, root.directory, kBundlesDirectoryName,
                                              ChildDirectoryMode::Lookup));
  auto tombstone_parent = StorageDirectory::open(tombstone->parent_path());
  if (!tombstone_parent) return make_err(restore_error(*tombstone, tombstone_parent.error()));
  // Never replace a deck directory that has appeared meanwhile; merge into it instead.
  auto renamed = tombstone_parent->rename_entry(tombstone->filename().string(), bundles, uuid,
                                                /*replace=*/false);
  if (renamed) return Unit{};
  // Only a name clash goes on to merging; any other rename failure leaves the tombstone where it
  // is and is reported.
  if (renamed.error() != EEXIST && renamed.error() != ENOTEMPTY) {
    return make_err(restore_error(*tombstone, renamed.error()));
  }
  // The deck directory that appeared meanwhile receives the tombstone's files through
  // merge_tombstone_files, and the tombstone is removed only after the merge succeeds.
  FERUNA_TRY(auto deck, open_deck_directory(root_, uuid, ChildDirectoryMode::Lookup));
  auto opened = StorageDirectory::open(*tombstone);
  if (!opened) return make_err(restore_error(*tombstone, opened.error()));
  auto merged = merge_tombstone_files(opened.value(), deck.deck, kRestore);
  if (!merged) return merged;
  return remove_delete_tombstone(tombstone);
}

}  // namespace feruna
