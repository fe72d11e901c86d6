#pragma once
// The bundles of an account's export from a storage root, beside a running server or not.

#include <filesystem>
#include <string>
#include <vector>

#include "admin/account_export.h"
#include "base/result.h"

namespace feruna {

// The account's decks as one read transaction sees them, each with its bundle file opened
// while that snapshot holds: an open file keeps its bytes when an upload replaces it. A file
// that is gone already was replaced after the snapshot began, and the snapshot is taken
// again. Each file is checked against its recorded hash. Errors: "no account with identity
// {identity}", "missing bundle file for deck {uuid}: {path}" (still missing after several
// snapshots), "bundle hash mismatch for deck {uuid}: {path}: recorded {hash}, actual {hash}",
// those of open_existing_database, the database's and the file's.
Result<std::vector<ExportedBundle>, std::string> sqlite_export_bundles(
    const std::filesystem::path& root, const std::string& identity);

}  // namespace feruna
