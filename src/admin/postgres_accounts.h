#pragma once
// The account commands on the PostgreSQL store, beside running servers: they go through the
// store's own operations (postgres_sync_store.h), which any number of processes may run at
// once. The database must have the current schema; nothing is created or migrated. An
// identity that names no account is refused: "no account with identity {identity}". Other
// errors: the database's.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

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

// save_account_export of the store's read_account_snapshot (one REPEATABLE READ, READ ONLY
// transaction). Returns how many decks were exported.
Result<size_t, std::string> pg_export_account(const std::string& url, const std::string& identity,
                                              const std::filesystem::path& destination);

}  // namespace feruna
