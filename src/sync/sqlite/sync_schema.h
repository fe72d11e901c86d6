#pragma once
// The SQL text of the metadata database layout, version 11, and of the steps that bring
// older layouts to it. Column order, types and constraints are part of the file format.

#include <cstdint>
#include <string_view>

namespace feruna {

// The layout this build writes.
inline constexpr int64_t kSqliteSchemaVersion = 11;

// Runs right after a connection opens.
extern const std::string_view kConnectionBatch;
// Every table, index and trigger of version 11, each IF NOT EXISTS; never alters a table.
extern const std::string_view kSchemaBatch;
// Replaces sync_schema_version by a table that holds exactly the row 11.
extern const std::string_view kVersionBatch;
// The same for the row 10, which the migration from version 9 ends with.
extern const std::string_view kVersion10Batch;
// The same for the row 9, which the migration from version 8 ends with.
extern const std::string_view kVersion9Batch;
// The same for the row 8, which the migration from version 7 ends with.
extern const std::string_view kVersion8Batch;
// The same for the row 7, which the migration from version 6 ends with.
extern const std::string_view kVersion7Batch;
// The same for the row 6, which the migration from version 5 ends with.
extern const std::string_view kVersion6Batch;
// The same for the row 5, which the migration from version 4 ends with.
extern const std::string_view kVersion5Batch;
// The same for the row 4, which the migrations from versions 1 to 3 end with.
extern const std::string_view kVersion4Batch;
// Makes sure every deck row has a reservation for its owner.
extern const std::string_view kReservationBackfillBatch;
// Version 1 -> 4: rebuilds decks with the deck metadata columns (run when decks exists).
extern const std::string_view kRebuildDecksFromVersion1;
// Version 2 -> 4: adds the deck metadata columns.
extern const std::string_view kAddDeckMetadataColumns;
// Version 3 -> 4: the tables a version-3 database may lack.
extern const std::string_view kVersion3MissingTables;
// Version 3 -> 4: rebuilds oauth_pending_logins in column order and drops
// oauth_applications, then sets the version.
extern const std::string_view kRebuildPendingLoginsFromVersion3;
// Version 4 -> 5: the digest that ties a pending login to the browser that bound it. Logins
// bound before have none and can no longer be finished; they expire within 900 seconds.
extern const std::string_view kAddBrowserNonceDigest;
// Version 5 -> 6: which derivation engine recorded content_bundle_hash (derivation_version.h).
// Existing rows were recorded by engine 1.
extern const std::string_view kAddDerivationVersion;
// Version 6 -> 7: the incarnation that names a deck's bundle files (bundle_file_names.h).
// Existing rows have none and keep the file names they were written with.
extern const std::string_view kAddBundleIncarnation;

// Version 7 -> 8: the account page's sign-ins.
extern const std::string_view kAccountPageTable;
// Version 8 -> 9: the running total of the stored bytes, with the triggers that keep it,
// starting from the sum of the recorded sizes (and the sizes table, which a version-8
// database has only once a server started on it).
extern const std::string_view kBundleSizesTables;
// Version 9 -> 10: the kept row counts of decks and auth_sessions, with the triggers that
// keep them, starting from the rows there are.
extern const std::string_view kRowCountsTable;
// Sets the kept row counts to the rows there are.
extern const std::string_view kRecountRows;
// Version 10 -> 11: the byte count of the content-only bundle beside its hash. Existing rows
// have none; a shared download of one learns it by a counting pass.
extern const std::string_view kAddContentBundleLength;

// The oauth_pending_logins columns that version 3 databases may lack, with the type text
// used to add each one, in the order they are added.
struct AddedColumn {
  std::string_view name;
  std::string_view type;
};
extern const AddedColumn kVersion3PendingLoginColumns[6];
// Version 7 -> 8: the auth_sessions columns a device's name and last use go in.
extern const AddedColumn kVersion7SessionColumns[2];

}  // namespace feruna
