#pragma once
// export_account: the `export-account` command, for the account holder's right of access.
// The archive of write_account_export (web/account_export_archive.h), the same the account
// holder downloads from the account page.

#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/sync_store.h"

namespace feruna {

// DEST must not exist; it is written owner-only. The caller checks that the account exists.
// Errors: the store's, the archive's ("could not build export archive: ..."), the file's.
Result<size_t, std::string> export_account(SyncStore& store, const std::string& identity,
                                           const std::filesystem::path& destination);

}  // namespace feruna
