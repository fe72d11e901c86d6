#pragma once
// BundleBlobStore: where a store keeps each deck's bundle bytes, apart from its metadata.
// An upload writes a temporary blob first and installs it under its final name inside the
// metadata transaction; a deletion moves the deck's blobs aside before its row goes, and
// removes them after the commit or restores them after a failure. BundleStore is the
// filesystem implementation; its header names the exact errors.
//
// Every operation fails with a SyncStoreError and may be called from any thread at any
// time: concurrent calls are ordered by the implementation, not by the caller.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/bundle_file.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

class BundleBlobStore {
 public:
  // The deck's current bundle key as the metadata holds it now (none: no deck row): its
  // revision, and what tells one life of a deck from another (revisions start again at 1
  // after a deletion).
  using RevisionLookup = std::function<Result<std::optional<std::string>, SyncStoreError>()>;
  // Where a deck's blobs were moved aside; none when the deck had none.
  using SetAside = std::optional<std::filesystem::path>;

  virtual ~BundleBlobStore() = default;

  // Prepares the store for use (creating what is missing) and returns its canonical root.
  virtual Result<std::filesystem::path, SyncStoreError> ensure_storage_directory() const = 0;

  // Writes `bytes` as a new temporary blob of the deck and returns its name.
  virtual Result<std::string, SyncStoreError> write_temporary_bundle_file(
      std::string_view uuid, std::string_view kind, std::string_view bytes) const = 0;
  // Whether the temporary blob `temporary_name` of the deck is still there.
  virtual Result<bool, SyncStoreError> has_temporary_bundle_file(
      std::string_view uuid, std::string_view temporary_name) const = 0;
  // Removes a temporary blob if present.
  virtual Result<Unit, SyncStoreError> remove_temporary_bundle_file(
      std::string_view uuid, std::string_view temporary_name) const = 0;
  // Gives a temporary blob its final name, replacing a blob of that name.
  virtual Result<Unit, SyncStoreError> install_bundle_file(std::string_view uuid,
                                                           std::string_view temporary_name,
                                                           std::string_view final_name) const = 0;
  // Leaves no trace of a deck that holds no blob at all; never fails.
  virtual void remove_deck_directory_if_empty(std::string_view uuid) const = 0;

  // Whether the deck holds the installed blob `file_name`.
  virtual Result<bool, SyncStoreError> has_bundle_file(std::string_view uuid,
                                                       std::string_view file_name) const = 0;
  // An installed blob opened for reading; an absent one is an error. The descriptor keeps
  // reading the same blob after it is replaced or removed.
  virtual Result<BundleFile, SyncStoreError> open_bundle_file(std::string_view uuid,
                                                              std::string_view file_name) const = 0;
  // Removes the deck's blobs of the same life as the key `keep` and an earlier revision;
  // with `current`, nothing unless the metadata still names `keep`.
  virtual Result<Unit, SyncStoreError> remove_superseded_bundle_files(
      std::string_view uuid, std::string_view keep,
      const RevisionLookup& current = nullptr) const = 0;
  // Removes the blobs of a key whose metadata did not commit.
  virtual Result<Unit, SyncStoreError> remove_uncommitted_bundle_files(
      std::string_view uuid, std::string_view key) const = 0;

  // Moves all of the deck's blobs aside at once, for a deletion that has not committed.
  virtual Result<SetAside, SyncStoreError> move_bundle_directory_aside(
      std::string_view uuid) const = 0;
  // Removes blobs moved aside; nothing to do when there are none left.
  virtual Result<Unit, SyncStoreError> remove_delete_tombstone(const SetAside& tombstone) const = 0;
  // Puts blobs moved aside back after a failed deletion, never replacing a blob that a
  // later upload installed meanwhile.
  virtual Result<Unit, SyncStoreError> restore_bundle_directory(
      std::string_view uuid, const SetAside& tombstone) const = 0;

  // Bytes held for the deck, temporary blobs included. Saturates at 2^64 - 1.
  virtual Result<uint64_t, SyncStoreError> deck_stored_bytes(std::string_view uuid) const = 0;
  // Bytes held by the whole storage, metadata included. Saturates at 2^64 - 1.
  virtual Result<uint64_t, SyncStoreError> storage_tree_bytes() const = 0;
};

}  // namespace feruna
