/*
 * Builds the account-deletion statements by appending the placeholder (the marker followed by "1")
 * to each WHERE clause. The owner identity itself never enters the SQL text.
 */
#include "sync/account_deletion_sql.h"

namespace feruna {

AccountDeletionSql account_deletion_sql(char marker) {
  // Example: marker '$' gives "$1", so the first statement reads "DELETE FROM decks WHERE
  // owner_identity = $1".
  const std::string owner = std::string(1, marker) + "1";
  return AccountDeletionSql{
      "DELETE FROM decks WHERE owner_identity = " + owner,
      "DELETE FROM auth_sessions WHERE owner_identity = " + owner,
      {
          "UPDATE deck_identity_owners SET owner_identity = NULL WHERE owner_identity = " + owner,
          "DELETE FROM account_privacy_acceptances WHERE owner_identity = " + owner,
          "DELETE FROM oauth_completed_logins WHERE owner_identity = " + owner,
          "DELETE FROM oauth_pending_logins WHERE expected_owner_identity = " + owner,
          "DELETE FROM account_page_sessions WHERE owner_identity = " + owner,
      },
  };
}

}  // namespace feruna
