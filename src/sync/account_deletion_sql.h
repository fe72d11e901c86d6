#pragma once
// The statements of an account deletion, shared by the SQL stores.

#include <string>
#include <vector>

namespace feruna {

// Each statement takes the owner identity as its one parameter, written `marker` followed by
// 1 ("?1" for SQLite, "$1" for PostgreSQL).
struct AccountDeletionSql {
  std::string delete_decks;     // its changed rows are the deleted decks
  std::string delete_sessions;  // its changed rows are the deleted sessions
  // Then, in order: the owner's deck UUIDs are retired, not released (nobody may ever upload
  // them again), and its acceptances, logins and account page sign-ins go.
  std::vector<std::string> remaining;
};

AccountDeletionSql account_deletion_sql(char marker);

}  // namespace feruna
