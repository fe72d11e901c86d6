#pragma once
// collect_rows: every remaining row of a prepared statement, each turned into a value.

#include <vector>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/sqlite/sqlite_connection.h"

namespace feruna {

// Steps `select` to its end and returns read(select) of each row, in order; the first
// failed step is the error.
template <typename Read>
auto collect_rows(SqliteStatement& select, Read read)
    -> Result<std::vector<decltype(read(select))>, SyncStoreError> {
  std::vector<decltype(read(select))> rows;
  while (true) {
    FERUNA_TRY(auto row, select.step());
    if (!row) return rows;
    rows.push_back(read(select));
  }
}

}  // namespace feruna
