#pragma once
// `export-account` on a storage root, beside a running server or not.

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"

namespace feruna {

// save_account_export of read_sqlite_account_snapshot (sync/sqlite/sqlite_account_snapshot.h)
// on the tool's own connection. Returns how many decks were exported. Errors: "no account
// with identity {identity}", those of open_current_database, the snapshot's (a bundle file
// still gone after several snapshots) and save_account_export's.
Result<size_t, std::string> sqlite_export_account(const std::filesystem::path& root,
                                                  const std::string& identity,
                                                  const std::filesystem::path& destination);

}  // namespace feruna
