#pragma once
// A deck's bundle bytes as rows of at most kBundleChunkBytes, kept beside the deck row and
// written in the same transaction, so that a bundle and its row commit or vanish together.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/postgres/pg_connection.h"
#include "sync/sync_store_error.h"

namespace feruna {

inline constexpr size_t kBundleChunkBytes = size_t{1} << 20;

// Replaces the deck's bundle (its deck row must exist). The bytes are sent chunk by chunk
// straight from `bytes`, never copied as a whole.
Result<Unit, SyncStoreError> write_pg_bundle(PgConnection& db, const std::string& deck_uuid,
                                             std::string_view bytes);

// The deck's bundle, read one chunk at a time into one buffer. InvalidMetadata "stored
// bundle of {uuid} is missing" / "... is incomplete" when its rows do not add up; run it
// inside a repeatable-read transaction with the deck row.
Result<std::string, SyncStoreError> read_pg_bundle(PgConnection& db, const std::string& deck_uuid);

}  // namespace feruna
