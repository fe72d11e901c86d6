// Byte counts of a deck directory and of the whole storage tree, for the quotas.

#include <sys/stat.h>

#include <cerrno>
#include <functional>

#include "base/result.h"
#include "base/saturating_add.h"
#include "sync/bundle_tree/bundle_store.h"
#include "sync/bundle_tree/deck_directory.h"
#include "sync/bundle_tree/storage_checks.h"
#include "sync/bundle_tree/storage_operations.h"
#include "sync/bundle_tree/storage_root.h"

namespace feruna {

namespace {

constexpr std::string_view kReadDirectory = "could not read sync server storage directory";
constexpr std::string_view kReadEntry = "could not read sync server storage directory entry";

// A negative st_size counts as zero rather than wrapping to a huge value when cast to unsigned.
uint64_t file_size(const struct stat& info) {
  return info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

using DirectoryBytes = std::function<Result<uint64_t, SyncStoreError>(const std::string& name)>;

// Sums the regular files directly in `directory`, plus what `subdirectory` answers for each
// subdirectory when given. Entries that vanish meanwhile count as nothing; a symlink is
// refused. `kind` ("path" or "file") names an entry in messages.
Result<uint64_t, SyncStoreError> entry_bytes(const StorageDirectory& directory,
                                             std::string_view kind,
                                             const DirectoryBytes& subdirectory) {
  // The listing is taken once and each name is stat'ed afterwards, so an entry removed between the
  // two steps shows up as ENOENT and is skipped.
  FERUNA_TRY(auto names, list_storage_directory(directory, kReadDirectory, kReadEntry));
  uint64_t total = 0;
  for (const std::string& name : names) {
    std::string path = directory.child_path(name).string();
    auto info = directory.stat_entry(name);
    if (!info && info.error() == ENOENT) continue;
    if (!info) {
      return make_err(SyncStoreError::io_errno(
          "could not inspect sync server storage " + std::string(kind), path, info.error()));
    }
    // Tested before the type checks, so a symlink fails the whole count instead of being passed
    // over as neither a file nor a directory.
    if (S_ISLNK(info->st_mode)) {
      return make_err(SyncStoreError::invalid_metadata("sync server storage " + std::string(kind) +
                                                       " must not be a symlink: " + path));
    }
    // saturating_add caps the running sum at the uint64_t maximum instead of wrapping, so a huge
    // tree can never read as small.
    if (S_ISREG(info->st_mode)) total = saturating_add(total, file_size(info.value()));
    // FIFOs, sockets and devices add nothing; a directory is descended only when a callback was
    // given and is otherwise skipped.
    if (!S_ISDIR(info->st_mode) || !subdirectory) continue;
    auto child_bytes = subdirectory(name);
    if (!child_bytes) return child_bytes;
    total = saturating_add(total, child_bytes.value());
  }
  return total;
}

// Sums the regular files below `directory`, at any depth.
Result<uint64_t, SyncStoreError> tree_bytes(const OpenStorageRoot& root,
                                            const StorageDirectory& directory) {
  // Recurses through entry_bytes with itself as the callback, so every level of directories is
  // walked; children are opened in Lookup mode, so nothing is created.
  return entry_bytes(directory, "path", [&](const std::string& name) {
    auto child = open_storage_child(root, directory, name, ChildDirectoryMode::Lookup);
    // A tombstone removed while the tree is walked counts as nothing.
    if (!child && storage_entry_is_gone(directory, name))
      return Result<uint64_t, SyncStoreError>(0);
    // Any other failure to open a child aborts the whole walk.
    if (!child) return Result<uint64_t, SyncStoreError>(make_err(std::move(child).error()));
    return tree_bytes(root, child.value());
  });
}

}  // namespace

// A missing bundles or deck directory counts as zero stored bytes rather than an error; only the
// deck directory's own regular files are summed.
Result<uint64_t, SyncStoreError> BundleStore::deck_stored_bytes(std::string_view uuid) const {
  constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";
  FERUNA_TRY(auto root, open_storage_root(root_));
  FERUNA_TRY(auto bundles, open_existing_storage_child(root, root.directory, kBundlesDirectoryName,
                                                       kInspectBundles));
  if (!bundles) return uint64_t{0};
  FERUNA_TRY(auto deck, open_existing_storage_child(root, *bundles, uuid, kInspectBundles));
  if (!deck) return uint64_t{0};
  return entry_bytes(*deck, "file", nullptr);
}

// Root and bundles are opened once for all decks. The result has one size per uuid, in the same
// order, with zero for a deck that has no directory; the first error fails the whole batch.
Result<std::vector<uint64_t>, SyncStoreError> BundleStore::decks_stored_bytes(
    const std::vector<std::string>& uuids) const {
  constexpr std::string_view kInspectBundles = "could not inspect sync server bundle directory";
  FERUNA_TRY(auto root, open_storage_root(root_));
  FERUNA_TRY(auto bundles, open_existing_storage_child(root, root.directory, kBundlesDirectoryName,
                                                       kInspectBundles));
  std::vector<uint64_t> sizes(uuids.size(), 0);
  if (!bundles) return sizes;
  for (size_t index = 0; index < uuids.size(); ++index) {
    FERUNA_TRY(auto deck,
               open_existing_storage_child(root, *bundles, uuids[index], kInspectBundles));
    if (!deck) continue;
    FERUNA_TRY(auto bytes, entry_bytes(*deck, "file", nullptr));
    sizes[index] = bytes;
  }
  return sizes;
}

Result<uint64_t, SyncStoreError> BundleStore::storage_tree_bytes() const {
  FERUNA_TRY(auto root, open_storage_root(root_));
  // Before the whole tree is walked, the realpath of root_ must lie within the canonical root.
  FERUNA_RETURN_IF_ERROR(check_storage_containment(root_, root.canonical));
  return tree_bytes(root, root.directory);
}

Result<uint64_t, SyncStoreError> BundleStore::root_file_bytes() const {
  FERUNA_TRY(auto root, open_storage_root(root_));
  // Counts only regular files directly in the root; subdirectories such as bundles are skipped
  // because no callback is given.
  return entry_bytes(root.directory, "path", nullptr);
}

}  // namespace feruna
