#pragma once
// A deck's bundle copied from its chunk rows into a file without a name in the temporary
// directory, so that a download of a large bundle holds one statement's rows at a time and
// is then sent from the file, never from memory.

#include <string>

#include "base/result.h"
#include "sync/model/bundle_file.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

struct PgSpooledBundle {
  BundleFile file;
  std::string hash;  // bundle_hash of the file's bytes, taken while they were written
};

// Run inside the repeatable-read transaction that read the deck row. Errors: those of
// stream_pg_bundle; Io "could not create sync server temporary bundle file" or "could not
// write sync server temporary bundle file" with the temporary directory and errno. A failed
// copy leaves no descriptor open.
Result<PgSpooledBundle, SyncStoreError> spool_pg_bundle(PgConnection& db,
                                                        const std::string& deck_uuid);

}  // namespace feruna
