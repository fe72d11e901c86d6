#pragma once
// PgConnection: one libpq connection with parameterised statements only; SQL text is never
// built from input. PgResult owns a PGresult. Failures are SyncStoreError Database errors
// (code 0) carrying libpq's message.

#include <libpq-fe.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sync/model/sync_store_error.h"

namespace feruna {

// One statement parameter: text (copied; NULL when absent) or raw bytes for a bytea
// parameter (sent in binary form, not copied: the bytes must outlive the call).
class PgParam {
 public:
  PgParam(std::string_view text) : text_(text) {}
  PgParam(const std::string& text) : text_(text) {}
  PgParam(const char* text) : text_(std::string(text)) {}
  PgParam(int64_t number) : text_(std::to_string(number)) {}
  PgParam(const std::optional<std::string>& text) : text_(text) {}
  PgParam(std::optional<int64_t> number)
      : text_(number ? std::optional(std::to_string(*number)) : std::nullopt) {}
  static PgParam bytes(std::string_view raw) {
    PgParam param(std::optional<std::string>{});
    param.bytes_ = raw;
    param.binary_ = true;
    return param;
  }

  const char* value() const { return binary_ ? bytes_.data() : text_ ? text_->c_str() : nullptr; }
  int length() const { return binary_ ? static_cast<int>(bytes_.size()) : 0; }
  int format() const { return binary_ ? 1 : 0; }

 private:
  std::optional<std::string> text_;
  std::string_view bytes_;
  bool binary_ = false;
};

class PgResult {
 public:
  explicit PgResult(PGresult* result) : result_(result, &PQclear) {}

  int rows() const { return PQntuples(result_.get()); }
  bool is_null(int row, int column) const { return PQgetisnull(result_.get(), row, column) != 0; }
  // The value as sent: text, or the raw bytes of a binary-format result.
  std::string_view raw(int row, int column) const;
  std::string text(int row, int column) const { return std::string(raw(row, column)); }
  std::optional<std::string> optional_text(int row, int column) const;
  // A column holding an integer; 0 for NULL or text that is not one.
  int64_t integer(int row, int column) const;
  std::optional<int64_t> optional_integer(int row, int column) const;
  ExecStatusType status() const { return PQresultStatus(result_.get()); }
  const char* error_message() const { return PQresultErrorMessage(result_.get()); }
  // How many rows an INSERT, UPDATE or DELETE touched.
  uint64_t affected_rows() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

class PgConnection {
 public:
  // Database "could not connect to PostgreSQL: {libpq message}".
  static Result<PgConnection, SyncStoreError> connect(const std::string& url);

  // Runs one statement with $1.. parameters. Database "{libpq message}" on failure.
  Result<PgResult, SyncStoreError> exec(std::string_view sql, std::span<const PgParam> params,
                                        bool binary_result = false);
  Result<PgResult, SyncStoreError> exec(std::string_view sql,
                                        std::initializer_list<PgParam> params = {},
                                        bool binary_result = false) {
    return exec(sql, std::span<const PgParam>(params.begin(), params.size()), binary_result);
  }
  // Runs fixed SQL text of several statements (no parameters), as for schema steps.
  Result<PgResult, SyncStoreError> exec_script(std::string_view sql);
  // "database {name} on {host}", for the start-up line: never the password.
  std::string describe() const;
  // Whether the connection is usable and outside any transaction.
  bool idle() const;

 private:
  Result<PgResult, SyncStoreError> checked(PgResult result);

  explicit PgConnection(PGconn* connection) : connection_(connection, &PQfinish) {}

  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
};

}  // namespace feruna
