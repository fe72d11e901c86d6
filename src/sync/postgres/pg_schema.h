#pragma once
// The PostgreSQL layout of the store and the versioned steps that create and migrate it.

#include <cstdint>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

// The layout this server writes.
inline constexpr int64_t kPostgresSchemaVersion = 7;

// Brings the database to kPostgresSchemaVersion in one transaction under an advisory lock,
// so that servers starting together neither race nor apply a step twice. InvalidMetadata
// "PostgreSQL schema version {n} is newer than this server knows ({known})" leaves the
// database unchanged.
Result<Unit, SyncStoreError> migrate_postgres_schema(PgConnection& db);

// For tools beside running servers, which neither create nor migrate: the database's schema
// version when it is kPostgresSchemaVersion. InvalidMetadata "no sync server schema in
// {description}" (a mistyped database stays untouched) and "PostgreSQL schema version {n} is
// not the one this build knows ({known}); use the release the servers run".
Result<int64_t, SyncStoreError> require_current_postgres_schema(PgConnection& db);

}  // namespace feruna
