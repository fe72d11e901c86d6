#pragma once
// The account commands on the PostgreSQL store, beside running servers: they go through the
// store's own operations (postgres_sync_store.h), which any number of processes may run at
// once. The database must have the current schema; nothing is created or migrated. An
// identity that names no account is refused: "no account with identity {identity}". Other
// errors: the database's.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "admin/account_export.h"
#include "base/result.h"
#include "sync/model/account_deletion.h"

namespace feruna {

Result<uint64_t, std::string> pg_revoke_sessions(const std::string& url,
                                                 const std::string& identity);

// The bundles go with their deck rows, in the same transaction.
Result<AccountDeletion, std::string> pg_delete_account(const std::string& url,
                                                       const std::string& identity);

// A new session under the device name, if given; returns its bearer token, of which only
// the digest is stored.
Result<std::string, std::string> pg_create_session(const std::string& url,
                                                   const std::string& identity,
                                                   const std::optional<std::string>& device_name);

// The account's decks from one read-only snapshot, each bundle copied a slice of rows at a
// time into an unnamed owner-only file in `spool_directory` (the export's own directory)
// and checked against its recorded hash on the way: "bundle hash mismatch for deck {uuid}:
// recorded {hash}, actual {hash}"; "could not write export spool file: {directory}: {error}".
Result<std::vector<ExportedBundle>, std::string> pg_export_bundles(
    const std::string& url, const std::string& identity,
    const std::filesystem::path& spool_directory);

}  // namespace feruna
