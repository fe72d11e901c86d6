/*
 * Sorts PostgreSQL failures into Busy and Database errors, and flattens libpq and server messages
 * to one line for clients and standard error.
 */
#include "sync/postgres/pg_failure.h"

#include <cstdio>

namespace feruna {

bool pg_sqlstate_is_busy(std::string_view sqlstate) {
  constexpr std::string_view kBusy[] = {"40001", "40P01", "55P03", "57014",
                                        "53300", "57P01", "57P02", "57P03"};
  for (std::string_view code : kBusy) {
    if (sqlstate == code) return true;
  }
  // Any five-character class 08 code counts as Busy, e.g. "08006".
  return sqlstate.size() == 5 && sqlstate.starts_with("08");
}

std::string pg_one_line(std::string_view message) {
  std::string line;
  // Set only once text exists, so leading whitespace is dropped. A space is added only before the
  // next visible character, so trailing whitespace adds none. Example: "  a\n\tb  " gives "a b".
  bool blank = false;
  for (char c : message) {
    if (c == '\n' || c == '\r' || c == '\t' || c == ' ') {
      blank = !line.empty();
      continue;
    }
    if (blank) line += ' ';
    blank = false;
    line += c;
  }
  return line;
}

void report_pg_failure(std::string_view detail) {
  const std::string line = "feruna-sync-server postgresql: " + pg_one_line(detail) + "\n";
  // Written with one fwrite, so the line is not split by the program's own writes.
  std::fwrite(line.data(), 1, line.size(), stderr);
}

SyncStoreError pg_lost_connection_error(PGconn* connection) {
  return SyncStoreError::busy_database("lost the connection to PostgreSQL: " +
                                       pg_one_line(PQerrorMessage(connection)));
}

SyncStoreError pg_result_error(const PGresult* result, PGconn* connection) {
  // A broken connection wins over the result's SQLSTATE and message.
  if (PQstatus(connection) == CONNECTION_BAD) return pg_lost_connection_error(connection);
  const char* sqlstate = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  const char* primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY);
  std::string message = pg_one_line(primary != nullptr ? primary : PQresultErrorMessage(result));
  // Falls back to the connection's message when the result carried no text.
  if (message.empty()) message = pg_one_line(PQerrorMessage(connection));
  if (sqlstate != nullptr && pg_sqlstate_is_busy(sqlstate)) {
    return SyncStoreError::busy_database(std::move(message));
  }
  return SyncStoreError::database(std::move(message));
}

}  // namespace feruna
