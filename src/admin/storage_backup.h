#pragma once
// backup_storage: the `backup` command. A consistent copy while a server runs: SQLite's
// online backup of the database into DEST, then the bundle file of exactly each deck row in
// that copy, each checked against its recorded hash. A file that a later upload or deletion
// took away meanwhile makes the copy inconsistent; the attempt is then cleared and started
// again from a new database copy.

#include <filesystem>
#include <string>

#include "admin/bundle_copy.h"
#include "base/result.h"

namespace feruna {

// DEST must be absent or an empty directory ("backup destination is not empty: {dest}");
// it is created owner-only, and emptied again when the backup fails. After five
// inconsistent attempts (a damaged file stays inconsistent) the last one's problem is the
// error: "bundle file does not match the database for deck {uuid}: {reason}".
Result<BundleCopySummary, std::string> backup_storage(const std::filesystem::path& root,
                                                      const std::filesystem::path& destination);

}  // namespace feruna
