#pragma once
// backup_storage: the `backup` command. A consistent copy while a server runs: SQLite's
// online backup of the database into DEST, at once hard links to the bundle file of each
// deck row in that copy (BundleStaging, milliseconds for thousands of files), then the
// copies from those links, each checked against its recorded hash. When a file could not be
// linked (an upload replaced it between the copy and its link), the copy and links are made
// again under the live database's write lock, so steady uploads cannot spoil every
// snapshot. A file that is then missing or does not match is named as damaged when the live
// row still names it; when the row changed meanwhile the attempt starts again. What an
// upload replaces after its link cannot spoil the backup.

#include <filesystem>
#include <string>

#include "admin/bundle_copy.h"
#include "base/result.h"

namespace feruna {

// DEST must be absent or an empty directory ("backup destination is not empty: {dest}");
// it is created owner-only, and emptied again when the backup fails. Damaged decks (see
// copy_bundle_files) do not fail it: the summary names them, and DEST holds the database
// with their rows and every file that could be read. After five attempts whose files kept
// changing: "bundle files kept changing during 5 database snapshots; try again".
Result<BundleCopySummary, std::string> backup_storage(const std::filesystem::path& root,
                                                      const std::filesystem::path& destination);

}  // namespace feruna
