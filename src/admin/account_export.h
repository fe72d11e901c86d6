#pragma once
// The `export-account` command's file: the account archive of write_account_export
// (web/account_export_archive.h), the same the account page serves, saved beside the
// store. Each store's side reads the account from one snapshot (sqlite_export.h,
// postgres_accounts.h).

#include <cstddef>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "web/account_export_archive.h"

namespace feruna {

// Writes the archive of `source` to the new file `destination` (0600, never replacing a
// file) and flushes it; on failure the file is removed again. Returns how many decks it
// holds. Errors: "could not create file: {path}: {system error}", "could not flush file:
// ...", write_account_export's.
Result<size_t, std::string> save_account_export(const std::filesystem::path& destination,
                                                const AccountSnapshotSource& source);

}  // namespace feruna
