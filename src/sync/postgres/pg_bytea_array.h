#pragma once
// Reading a bytea[] value that PostgreSQL sent in binary form: a small bundle's rows come
// as one such array beside its deck row, gathered in order by the index, so that the
// database neither sorts nor joins them row by row.

#include <functional>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// Passes each element of `value` (a binary-format bytea[] of at most one dimension; NULL
// elements are skipped) to `consume` in order, stopping at its first failure, which is
// returned. Database "PostgreSQL sent an unreadable bytea array" when `value` is not such
// an array; nothing is passed on then.
Result<Unit, SyncStoreError> for_each_pg_bytea_element(
    std::string_view value,
    const std::function<Result<Unit, SyncStoreError>(std::string_view)>& consume);

}  // namespace feruna
