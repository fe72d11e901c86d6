#pragma once
// Recording a bearer session's last use in the PostgreSQL store: written only when the stored
// value is a minute old or more (kSessionUseResolutionSeconds), so that the API's reads stay
// reads.

#include <cstdint>
#include <optional>
#include <string>

#include "sync/postgres/pg_connection.h"

namespace feruna {

// Sets the session's last use to `now` when `last_used` (as read with the session) is absent
// or at least a minute older. Only the account page reads it: a failed write is reported on
// standard error and does not fail the caller.
void record_pg_session_use(PgConnection& db, const std::string& token_digest,
                           std::optional<int64_t> last_used, int64_t now);

}  // namespace feruna
