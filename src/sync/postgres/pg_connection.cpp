#include "sync/postgres/pg_connection.h"

#include <charconv>
#include <vector>

namespace feruna {
namespace {

// libpq's messages end with a line break; the error texts do not.
std::string trimmed_message(const char* message) {
  std::string text = message == nullptr ? "" : message;
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string_view PgResult::raw(int row, int column) const {
  return std::string_view(PQgetvalue(result_.get(), row, column),
                          static_cast<size_t>(PQgetlength(result_.get(), row, column)));
}

std::optional<std::string> PgResult::optional_text(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return text(row, column);
}

int64_t PgResult::integer(int row, int column) const {
  const std::string_view value = raw(row, column);
  int64_t number = 0;
  std::from_chars(value.data(), value.data() + value.size(), number);
  return number;
}

std::optional<int64_t> PgResult::optional_integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return integer(row, column);
}

uint64_t PgResult::affected_rows() const {
  const std::string_view value = PQcmdTuples(result_.get());
  uint64_t count = 0;
  std::from_chars(value.data(), value.data() + value.size(), count);
  return count;
}

Result<PgConnection, SyncStoreError> PgConnection::connect(const std::string& url) {
  PgConnection connection(PQconnectdb(url.c_str()));
  if (!connection.connection_) {
    return make_err(SyncStoreError::database(0, "could not connect to PostgreSQL: out of memory"));
  }
  if (PQstatus(connection.connection_.get()) != CONNECTION_OK) {
    return make_err(SyncStoreError::database(
        0, "could not connect to PostgreSQL: " +
               trimmed_message(PQerrorMessage(connection.connection_.get()))));
  }
  // Notices (such as "already exists, skipping") are for people at a console, not the log.
  PQsetNoticeProcessor(
      connection.connection_.get(), [](void*, const char*) {}, nullptr);
  return connection;
}

Result<PgResult, SyncStoreError> PgConnection::exec(std::string_view sql,
                                                    std::span<const PgParam> params,
                                                    bool binary_result) {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;
  for (const PgParam& param : params) {
    values.push_back(param.value());
    lengths.push_back(param.length());
    formats.push_back(param.format());
  }
  const std::string statement(sql);
  PgResult result(PQexecParams(connection_.get(), statement.c_str(),
                               static_cast<int>(values.size()), nullptr, values.data(),
                               lengths.data(), formats.data(), binary_result ? 1 : 0));
  return checked(std::move(result));
}

Result<PgResult, SyncStoreError> PgConnection::exec_script(std::string_view sql) {
  const std::string script(sql);
  return checked(PgResult(PQexec(connection_.get(), script.c_str())));
}

Result<PgResult, SyncStoreError> PgConnection::checked(PgResult result) {
  const ExecStatusType status = result.status();
  if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) return result;
  const char* message = result.error_message();
  return make_err(SyncStoreError::database(
      0,
      trimmed_message(message != nullptr && *message != '\0' ? message
                                                             : PQerrorMessage(connection_.get()))));
}

std::string PgConnection::describe() const {
  const char* host = PQhost(connection_.get());
  return "database " + std::string(PQdb(connection_.get())) + " on " +
         (host == nullptr || *host == '\0' ? std::string("the local socket") : std::string(host));
}

bool PgConnection::idle() const {
  return PQstatus(connection_.get()) == CONNECTION_OK &&
         PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
}

}  // namespace feruna
