#pragma once
// restore_storage: the `restore` command. Copies a backup (as `backup` writes it) into a
// storage root that is absent or empty, holding the root's lock throughout so that no
// server starts on a half-restored root.

#include <filesystem>
#include <string>

#include "admin/bundle_copy.h"
#include "base/result.h"

namespace feruna {

// The bundle files go first, each checked against the backup's recorded hash, then the
// database; on failure whatever was written is removed again. Damaged decks (see
// copy_bundle_files) do not fail it: the summary names them, as backup_storage does. Run as
// root, the restored tree is given to the owner of the root directory, or of the directory
// it is made in (owner_for_restore), so that the service user's server can open it.
// Errors: the lock's errors (lock_storage_root, e.g. "another feruna-sync-server process is
// already using storage root {root}"), "storage root is not empty: {root}",
// open_existing_database's for SRC, and copy errors.
Result<BundleCopySummary, std::string> restore_storage(const std::filesystem::path& root,
                                                       const std::filesystem::path& source);

}  // namespace feruna
