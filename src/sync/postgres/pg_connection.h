#pragma once
// PgConnection: one libpq connection with parameterised statements only; SQL text is never
// built from input. PgResult owns a PGresult. libpq runs non-blocking and every wait on the
// server has a deadline (pg_socket_wait.h), so neither a stalled server nor a vanished host
// can hold a request; failures are judged by pg_failure.h.

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/result.h"
#include "sync/model/sync_store_error.h"
#include "sync/postgres/pg_socket_wait.h"
#include "sync/postgres/pg_timeouts.h"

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
  // A column holding an integer, as text or in binary form (a result asked for with
  // binary_result); 0 for NULL or a value that is not one.
  int64_t integer(int row, int column) const;
  std::optional<int64_t> optional_integer(int row, int column) const;
  ExecStatusType status() const { return PQresultStatus(result_.get()); }
  bool succeeded() const;
  const PGresult* get() const { return result_.get(); }
  // How many rows an INSERT, UPDATE or DELETE touched.
  uint64_t affected_rows() const;

 private:
  std::unique_ptr<PGresult, decltype(&PQclear)> result_;
};

class PgConnection {
 public:
  // Connects with TCP keepalives (the URL may override them) and sets the session's
  // lock_timeout, statement_timeout and idle_in_transaction_session_timeout from `timeouts`.
  // Busy "could not connect to PostgreSQL: {libpq message on one line}" when the server
  // refuses, cannot be reached or has not answered by `deadline` (default: timeouts.wait).
  static Result<PgConnection, SyncStoreError> connect(const std::string& url,
                                                      const PgTimeouts& timeouts = {});
  static Result<PgConnection, SyncStoreError> connect(const std::string& url,
                                                      const PgTimeouts& timeouts,
                                                      PgDeadline deadline);

  // Runs one statement with $1.. parameters; errors as pg_result_error, and Busy "PostgreSQL
  // did not answer in time" after timeouts.answer_deadline() for a round trip. The first time
  // a text is sent on a connection it is prepared there (one more round trip), and later
  // runs reuse the prepared statement, so that the server parses and plans it once. A connection
  // that broke or did not answer is closed at once and every later statement fails Busy; lost
  // connections and missed answers are reported on standard error. After mark_reused, a first
  // statement that finds the connection lost is sent once more on a fresh connection.
  Result<PgResult, SyncStoreError> exec(std::string_view sql, std::span<const PgParam> params,
                                        bool binary_result = false);
  Result<PgResult, SyncStoreError> exec(std::string_view sql,
                                        std::initializer_list<PgParam> params = {},
                                        bool binary_result = false) {
    return exec(sql, std::span<const PgParam>(params.begin(), params.size()), binary_result);
  }
  // Runs fixed SQL text of several statements (no parameters), as for schema steps.
  Result<PgResult, SyncStoreError> exec_script(std::string_view sql);
  // "SELECT 1", answered by `deadline`; no second try.
  Result<Unit, SyncStoreError> ping(PgDeadline deadline);
  // "database {name} on {host}", for the start-up line: never the password.
  std::string describe() const;
  // Whether the connection is usable and outside any transaction.
  bool idle() const;
  // Whether the server closed the connection while it lay unused (it went down or
  // restarted): reads what arrived without waiting or sending anything.
  bool closed_by_server();
  // The connection comes from a pool and nothing has been sent on it for its new user: its
  // first statement may meet a connection the server has closed since, and then nothing was
  // written yet, so it is safe to send that statement again.
  void mark_reused() { reused_ = true; }
  // Whether the server closed a connection this object held (it went down or restarted).
  bool lost_a_connection() const { return lost_a_connection_; }

 private:
  using Send = std::function<int(PGconn*)>;
  using Attempt = std::function<Result<PgResult, SyncStoreError>()>;

  PgConnection(PGconn* connection, const std::string& url, const PgTimeouts& timeouts)
      : connection_(connection, &PQfinish), url_(url), timeouts_(timeouts) {}

  Result<Unit, SyncStoreError> configure_session(PgDeadline deadline);
  // Runs `attempt`, and once more on a fresh connection when it is the first on a reused
  // connection and found it lost before any answer.
  Result<PgResult, SyncStoreError> send_with_retry(const Attempt& attempt);
  // The name under which `sql` is prepared on this connection; prepares it the first time.
  Result<const std::string*, SyncStoreError> prepared(const std::string& sql, int parameter_count);
  PgDeadline answer_deadline() const;
  Result<PgResult, SyncStoreError> run(const Send& send, PgDeadline deadline);
  Result<Unit, SyncStoreError> flush(PgDeadline deadline);
  Result<Unit, SyncStoreError> await_result(PgDeadline deadline);
  // The connection broke: reports it and closes it.
  SyncStoreError lost(SyncStoreError error);
  // No answer by the deadline: Busy "PostgreSQL did not answer in time"; closes it.
  SyncStoreError give_up();
  Result<PgResult, SyncStoreError> checked(PgResult result);

  std::unique_ptr<PGconn, decltype(&PQfinish)> connection_;
  std::string url_;
  PgTimeouts timeouts_;
  bool reused_ = false;
  bool broken_ = false;  // the last statement found the connection lost
  bool lost_a_connection_ = false;
  uint64_t answers_ = 0;  // results the server sent on this object's connections
  // Statement names by text: each statement is parsed and planned once per connection.
  std::unordered_map<std::string, std::string> prepared_;
};

}  // namespace feruna
