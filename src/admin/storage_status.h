#pragma once
// storage_status: the figures of the `status` command, read beside a running server.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace feruna {

struct StorageStatus {
  int64_t schema_version = 0;
  // Distinct identities with a deck, a session, a privacy acceptance or a deck UUID
  // reservation, as account_exists counts them.
  int64_t accounts = 0;
  int64_t decks = 0;
  int64_t sessions = 0;
  // The current bundle file of every deck.
  uint64_t bundle_bytes = 0;
  // Every regular file under the root: database, lock, bundles, work in progress (for
  // PostgreSQL: the database's size on disk).
  uint64_t storage_bytes = 0;
};

// The accounts figure, in SQL that both stores' databases run.
inline constexpr std::string_view kAccountCountQuery =
    "SELECT COUNT(*) FROM (SELECT owner_identity FROM decks "
    "UNION SELECT owner_identity FROM auth_sessions "
    "UNION SELECT owner_identity FROM account_privacy_acceptances "
    "UNION SELECT owner_identity FROM deck_identity_owners WHERE owner_identity IS NOT NULL) "
    "AS owners";

// Counts are read in one read transaction; the files are measured after it. Errors: those
// of open_existing_database, the database's, and the bundle tree's.
Result<StorageStatus, std::string> read_storage_status(const std::filesystem::path& root);

// "schema version: 7\naccounts: 2\ndecks: 3\nsessions: 2\nbundle bytes: 123\n
// storage bytes: 456\n".
std::string storage_status_text(const StorageStatus& status);

}  // namespace feruna
