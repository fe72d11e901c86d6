/*
 * Writes a session's last use unless the value read with the session is recent, and only reports a
 * failed write.
 */
#include "sync/postgres/pg_session_use.h"

#include "sync/model/session_summary.h"
#include "sync/postgres/pg_failure.h"

namespace feruna {

void record_pg_session_use(PgConnection& db, const std::string& token_digest,
                           std::optional<int64_t> last_used, int64_t now) {
  // A missing last use always writes; otherwise the write happens only once now is at least
  // kSessionUseResolutionSeconds past it.
  if (last_used && now - *last_used < kSessionUseResolutionSeconds) return;
  auto touched =
      db.exec("UPDATE auth_sessions SET last_used_at_unix_seconds = $1 WHERE bearer_token = $2",
              {now, token_digest});
  if (!touched) report_pg_failure("could not record a session's use: " + touched.error().message());
}

}  // namespace feruna
