#pragma once
// import_storage_root: the operator's way from one machine to several. Copies every row of a
// stopped storage root's SQLite database, and every deck's bundle file, into an empty
// PostgreSQL database in one transaction, checking each bundle against its recorded hash.
// Session digests are copied as they are, so every bearer token keeps working.

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

struct ImportCounts {
  uint64_t decks = 0;
  uint64_t bundle_bytes = 0;
  uint64_t reservations = 0;
  uint64_t sessions = 0;
  uint64_t pending_logins = 0;
  uint64_t completed_logins = 0;
  uint64_t privacy_acceptances = 0;
  uint64_t login_starts = 0;
};

// Opens the root as the SQLite store does (missing database refused, interrupted work
// repaired), migrates the PostgreSQL schema, then copies. Errors: the stores' errors,
// InvalidMetadata "import needs an empty PostgreSQL database; it already holds sync data",
// and the Input error "sync bundle hash mismatch: ..." for a bundle file that does not
// match its row (nothing is imported then).
Result<ImportCounts, SyncStoreError> import_storage_root(const std::filesystem::path& root,
                                                         const std::string& database_url);

// "imported {n} decks ({bytes} bundle bytes, every hash verified), {n} deck UUID
// reservations, {n} sessions, {n} pending logins, {n} completed logins, {n} privacy
// acceptances, {n} login starts".
std::string describe_import(const ImportCounts& counts);

}  // namespace feruna
