#pragma once
// BundleStore: the filesystem BundleBlobStore. Each deck's bundle is a file in a directory
// tree under the storage root.
//
//   root/bundles/{uuid}/content-r{key}.bundle        stored content bundle
//   root/bundles/{uuid}/study-history-r{key}.bundle  stored study-history bundle
//   ({key}: the revision, then "-{incarnation}" for rows that record one; bundle_file_names.h)
//   root/bundles/{uuid}/.upload-{pid}-{seconds}-{kind}-{attempt}.tmp   upload in progress
//   root/bundles/.delete-{uuid}-{pid}-{seconds}[-{attempt}]  deck directory of a deletion
//                                                            that has not committed yet
//
// Nothing under the root may be a symbolic link: a link is an error and is never followed.
// Every directory worked in must lie inside the canonical root, and every name built must
// be one path component. Directories are created 0700, files 0600; written files, installs
// and new directories are flushed to stable storage, so that a bundle whose database row
// has committed survives a power loss as well as a kill. Nothing is cached: each
// call opens, checks and lists afresh. No lock is taken; concurrent calls rely on exclusive
// creation and single renames, an entry that another call removed first counts as removed,
// and reconciliation leaves this process's in-flight work alone (in_flight_work.h). A call
// stops at its first failure without undoing earlier steps, except that a temporary file
// whose writing failed is removed, with the deck directory when that left it empty.
//
// Errors are SyncStoreError: Io "{context}: {path}: {os error}" with the contexts named
// below, or InvalidMetadata with the messages of storage_checks.h and those named below.
// Paths in errors and results are built from the configured root, not its canonical form.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"
#include "sync/bundle_blob_store.h"
#include "sync/bundle_tree/bundle_file_names.h"
#include "sync/model/bundle_file.h"
#include "sync/model/sync_store_error.h"
#include "sync/model/unix_time.h"

namespace feruna {

// A temporary file just created, empty and open for reading and writing.
struct TemporaryBundleFile {
  std::string name;
  std::filesystem::path path;  // for errors
  UniqueFd file;
};

class BundleStore final : public BundleBlobStore {
 public:
  // `clock` names temporary files and tombstones and dates files for reconciliation.
  explicit BundleStore(std::filesystem::path root, UnixClock clock = unix_seconds_now);

  const std::filesystem::path& root() const { return root_; }
  // The clock's current reading.
  int64_t now() const { return clock_(); }

  // The canonical root, created with its parents when missing (see storage_root.h).
  Result<std::filesystem::path, SyncStoreError> ensure_storage_directory() const override;

  // root/bundles/{uuid}. With create, missing directories are made ("could not create sync
  // server storage directory"); without, a missing one is Io "could not inspect sync
  // server storage directory".
  Result<std::filesystem::path, SyncStoreError> deck_bundle_directory(std::string_view uuid,
                                                                      bool create) const;

  // Creates a new temporary file for a bundle of `kind` in the deck directory (made if
  // missing), with the labels and errors of write_temporary_bundle_file but the write's.
  Result<TemporaryBundleFile, SyncStoreError> create_temporary_bundle_file(
      std::string_view uuid, std::string_view kind) const;

  // Writes `bytes` to a new temporary file in the deck directory (made if missing) and
  // returns its name. Labels: "sync server bundle kind", "sync server temporary bundle
  // file". Io "could not create sync server temporary bundle file", "could not write sync
  // server temporary bundle file" (the file is removed); after either the deck directory
  // is removed too when that leaves it empty. After 1000 taken names:
  // InvalidMetadata "could not allocate sync server temporary bundle file name".
  Result<std::string, SyncStoreError> write_temporary_bundle_file(
      std::string_view uuid, std::string_view kind, std::string_view bytes) const override;

  // Whether the deck directory holds the temporary file `temporary_name`; false without a
  // deck directory. Io "could not inspect sync server temporary bundle file".
  Result<bool, SyncStoreError> has_temporary_bundle_file(
      std::string_view uuid, std::string_view temporary_name) const override;

  // Whether the deck directory holds the bundle file `file_name`; false without a deck
  // directory. Io "could not inspect committed sync server bundle file".
  Result<bool, SyncStoreError> has_bundle_file(std::string_view uuid,
                                               std::string_view file_name) const override;

  // Removes a temporary file if present. Io "could not inspect sync server temporary bundle
  // file", "could not remove sync server temporary bundle file".
  Result<Unit, SyncStoreError> remove_temporary_bundle_file(
      std::string_view uuid, std::string_view temporary_name) const override;

  // Removes the deck directory when it is empty, so that a failed upload of a new deck
  // leaves no trace; a directory that holds anything, or none at all, is left as it is.
  void remove_deck_directory_if_empty(std::string_view uuid) const override;

  // Renames a temporary file to `final_name` (label "sync server bundle file"), removing a
  // file of that name first. Io "could not inspect existing sync server bundle file",
  // "could not replace existing sync server bundle file", "could not install sync server
  // bundle file", each with the final path.
  Result<Unit, SyncStoreError> install_bundle_file(std::string_view uuid,
                                                   std::string_view temporary_name,
                                                   std::string_view final_name) const override;

  // A stored bundle file opened for reading, never through a link. Io "could not inspect
  // sync server bundle file", "could not read sync server bundle file" (also when absent).
  // The descriptor keeps reading the same file after it is replaced or removed.
  Result<BundleFile, SyncStoreError> open_bundle_file(std::string_view uuid,
                                                      std::string_view file_name) const override;

  // Removes the deck's bundle files whose key has the incarnation of the key `keep` and a
  // lower revision; other names are left alone, so a later upload's file, or a file of a
  // new life of the deck, is never taken. With `current`, asked once the deck directory is
  // open, nothing is removed unless the deck's row still names `keep`. Io "could not
  // read sync server bundle directory", "could not read sync server bundle directory entry", "could
  // not inspect old sync server bundle file", "could not remove old sync server bundle file".
  Result<Unit, SyncStoreError> remove_superseded_bundle_files(
      std::string_view uuid, std::string_view keep,
      const RevisionLookup& current = nullptr) const override;

  // Removes both bundle files of the key `key` if present. Io "could not inspect sync server
  // bundle file", "could not remove uncommitted sync server bundle file".
  Result<Unit, SyncStoreError> remove_uncommitted_bundle_files(std::string_view uuid,
                                                               std::string_view key) const override;

  // Sweeps one deck directory against the deck's current bundle key (none: no deck row).
  // Stale temporary files and other keys' files go; files that a running upload may
  // still need stay: temporary files of this process younger than one hour (see
  // in_flight_work.h) and files of later revisions of the same incarnation, or of a deck
  // without a row, younger than one hour. Before the first removal of a file of an earlier
  // revision or of another incarnation, `current_again` (when given) is asked for the key
  // once more, so that a deck deleted and uploaded anew since the caller read its row keeps
  // its new bundle. A directory that
  // is gone counts as reconciled. Io "could not read sync server deck bundle directory",
  // "could not read sync server deck bundle directory entry", "could not inspect sync
  // server bundle file", "could not remove stale sync server bundle file"; InvalidMetadata
  // "sync server bundle file must not be a symlink: {path}".
  Result<Unit, SyncStoreError> reconcile_deck_bundle_directory(
      const std::filesystem::path& deck_directory, std::optional<std::string> current_key,
      const RevisionLookup& current_again = nullptr) const;

  // Renames the deck directory to a delete tombstone and returns the tombstone's path, or
  // none when the deck has no directory. A tombstone name that is taken (an earlier
  // deletion of the deck in the same second) moves on to the next attempt; after 1000:
  // InvalidMetadata "could not allocate sync server delete tombstone directory name". Io
  // "could not inspect sync server bundle directory", "could not move sync server bundle
  // directory aside for deletion"; label "sync server delete tombstone directory".
  Result<std::optional<std::filesystem::path>, SyncStoreError> move_bundle_directory_aside(
      std::string_view uuid) const override;

  // Removes a tombstone tree; nothing to do without one or when it is gone, also partly.
  // Context "could not remove sync server delete tombstone".
  Result<Unit, SyncStoreError> remove_delete_tombstone(
      const std::optional<std::filesystem::path>& tombstone) const override;

  // Undoes move_bundle_directory_aside after a failed deletion: renames the tombstone back
  // (Io "could not restore sync server bundle directory after failed deletion", with the
  // tombstone's path). When a deck directory has appeared meanwhile, the tombstone's
  // files move into it without replacing any file there, and the rest of the tombstone
  // is removed as by remove_delete_tombstone.
  Result<Unit, SyncStoreError> restore_bundle_directory(
      std::string_view uuid, const std::optional<std::filesystem::path>& tombstone) const override;

  // Bytes of the regular files directly in the deck directory, temporary files included;
  // 0 without a directory. Saturates at 2^64 - 1.
  Result<uint64_t, SyncStoreError> deck_stored_bytes(std::string_view uuid) const override;

  // Bytes of every regular file under the root (database, lock file, tombstones
  // included). Saturates at 2^64 - 1.
  Result<uint64_t, SyncStoreError> storage_tree_bytes() const override;

  // deck_stored_bytes of each deck in `uuids`, in that order, with the root and "bundles"
  // opened once for all of them.
  Result<std::vector<uint64_t>, SyncStoreError> decks_stored_bytes(
      const std::vector<std::string>& uuids) const;

  // Bytes of the regular files directly in the root (the database with its journal files,
  // the lock file), with the errors of storage_tree_bytes. Saturates at 2^64 - 1.
  Result<uint64_t, SyncStoreError> root_file_bytes() const;

 private:
  std::filesystem::path root_;
  UnixClock clock_;
};

}  // namespace feruna
