#pragma once
// Reading rows of the decks table into DeckRecords, and the deck queries shared by the
// SQLite store's operations.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "sync/model/deck_record.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"
#include "sync/stored_deck_row.h"

namespace feruna {

// Converts the current row of a statement that selected kDeckRowColumnNames,
// bundle_incarnation and derivation_version with deck_record_from_row; an incarnation that is
// neither NULL nor of the written form is InvalidMetadata "invalid bundle incarnation in database".
// Else: InvalidMetadata "invalid deck UUID in database: {reason}", "unknown deck visibility",
// "stored revision must be positive", "{column} must be a non-negative integer", and "{field} must
// fit on one line" for title and deck_name. A bad audio format is an Input error.
Result<DeckRecord, SyncStoreError> read_deck_row(const SqliteStatement& row);

// Selects kDeckRowColumnNames, bundle_incarnation and derivation_version `from_clause` with
// an optional ?1 and converts every row; the first failing row fails the whole query.
Result<std::vector<DeckRecord>, SyncStoreError> query_decks(
    SqliteConnection& db, std::string_view from_clause,
    const std::optional<std::string>& parameter);

// The deck with this UUID, or none.
Result<std::optional<DeckRecord>, SyncStoreError> lookup_deck(SqliteConnection& db,
                                                              const std::string& deck_uuid);

// The bundle file key (bundle_file_names.h) of the deck with this UUID, or none without a
// row.
Result<std::optional<std::string>, SyncStoreError> stored_bundle_file_key(
    SqliteConnection& db, const std::string& deck_uuid);

}  // namespace feruna
