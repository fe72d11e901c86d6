#pragma once
// A deck's stored bundle for the passes that read bundles whole outside a download (the
// admin tool's check, the start-up re-derivation): one statement's rows in memory, a larger
// bundle copied to a file without a name (spool_pg_bundle) and mapped, so that a large deck
// costs the process the mapping's pages rather than memory of its own.

#include <string>
#include <string_view>
#include <variant>

#include "base/mapped_file.h"
#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_connection.h"

namespace feruna {

class PgBundleView {
 public:
  explicit PgBundleView(std::string bytes) : held_(std::move(bytes)) {}
  explicit PgBundleView(MappedFile mapped) : held_(std::move(mapped)) {}

  // The whole bundle, valid while the view lives.
  std::string_view bytes() const;

 private:
  std::variant<std::string, MappedFile> held_;
};

// Run inside a transaction that sees the deck unchanged (a repeatable-read snapshot, or the
// deck's lock held). Errors: InvalidMetadata as read_pg_bundle, Io as
// spool_pg_bundle, and Io "could not read sync server temporary bundle file" when the copy
// cannot be mapped; the database's.
Result<PgBundleView, SyncStoreError> read_pg_bundle_view(PgConnection& db,
                                                         const std::string& deck_uuid);

}  // namespace feruna
