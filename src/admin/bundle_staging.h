#pragma once
// BundleStaging: hard links to the bundle files a database snapshot names, made right after
// the snapshot in a private directory at the top of the storage root (the same file system
// as the bundles). A link keeps a file's bytes even when the server replaces or removes it
// afterwards, so a backup can copy at leisure from the staging tree what the snapshot saw.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

class BundleStaging {
 public:
  // The staging directory for this process: {root}/.backup-staging-{pid}; nothing is made.
  explicit BundleStaging(const std::filesystem::path& root);
  // Removes the staging tree.
  ~BundleStaging();
  BundleStaging(const BundleStaging&) = delete;
  BundleStaging& operator=(const BundleStaging&) = delete;

  // Links the bundle file of every deck row of `snapshot` below directory(), keeping each
  // file's path relative to the root. A file that is gone is left out (false): the copy finds
  // it missing, and the backup tells a stale snapshot from a damaged root by the live rows.
  Result<bool, std::string> link_all(SqliteConnection& snapshot);

  // A storage root of the staged files: copy_bundle_files reads from it.
  const std::filesystem::path& directory() const { return directory_; }

 private:
  void clear();

  std::filesystem::path root_;
  std::filesystem::path directory_;
};

}  // namespace feruna
