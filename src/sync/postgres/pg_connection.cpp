/*
 * Wraps one libpq connection in non-blocking mode, so that every wait on the server is bounded by
 * a deadline. connect starts the connection, polls it through, silences notices and sets the
 * session's timeouts. exec prepares each distinct SQL text once per connection and sends it
 * through run, which flushes the request, gathers every result and counts answers in answers_. A
 * connection found broken (lost) or timed out (give_up) is dropped, so later calls fail at once.
 * send_with_retry reconnects and repeats an attempt once when a reused connection broke before
 * anything answered.
 */
#include "sync/postgres/pg_connection.h"

#include <charconv>
#include <vector>

#include "sync/postgres/pg_failure.h"

namespace feruna {
namespace {

// Keepalives notice a peer that vanished without closing (a crashed host, a cut network)
// while a connection waits or lies in the pool; given before the URL, which may override them.
constexpr const char* kKeywords[] = {"keepalives",
                                     "keepalives_idle",
                                     "keepalives_interval",
                                     "keepalives_count",
                                     "tcp_user_timeout",
                                     "dbname",
                                     nullptr};

PGconn* start_connecting(const std::string& url) {
  // These values pair by position with kKeywords and end with the same null. libpq reads the
  // keepalive values in seconds and tcp_user_timeout in milliseconds, so a silent peer is probed
  // after 30 s idle, every 10 s, and dropped after 3 missed probes.
  const char* values[] = {"1", "30", "10", "3", "60000", url.c_str(), nullptr};
  return PQconnectStartParams(kKeywords, values, /*expand_dbname=*/1);
}

// Drives PQconnectPoll until the connection is made; otherwise why not.
std::optional<std::string> finish_connecting(PGconn* connection, PgDeadline deadline) {
  // PQconnectStartParams returns null when libpq cannot allocate the connection.
  if (connection == nullptr) return "out of memory";
  // PQconnectPoll's contract is to begin as if it had just asked to write.
  PostgresPollingStatusType state = PGRES_POLLING_WRITING;
  while (PQstatus(connection) != CONNECTION_BAD && state != PGRES_POLLING_FAILED) {
    if (state == PGRES_POLLING_OK) return std::nullopt;
    const bool writing = state == PGRES_POLLING_WRITING;
    // The wait is for whichever direction the last poll asked for, readable or writable.
    if (wait_pg_socket(connection, !writing, writing, deadline) == PgSocketState::TimedOut) {
      return "no answer in time";
    }
    state = PQconnectPoll(connection);
  }
  // This covers CONNECTION_BAD and a failed poll; libpq's own message gives the reason.
  return std::string(PQerrorMessage(connection));
}

}  // namespace

std::string_view PgResult::raw(int row, int column) const {
  // The length comes from libpq rather than from a terminator, because binary values such as bytea
  // may hold zero bytes.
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
  if (PQfformat(result_.get(), column) == 0) {
    // In text format, a value that from_chars cannot parse leaves 0.
    std::from_chars(value.data(), value.data() + value.size(), number);
    return number;
  }
  // smallint, integer and bigint are sent big-endian in two's complement.
  if (value.size() != 2 && value.size() != 4 && value.size() != 8) return 0;
  // bits starts as all ones when the top bit is set, then the bytes shift in. A smallint sent as
  // FF FE gives ...FFFE, which is -2. For 8 bytes the starting ones are shifted out entirely.
  uint64_t bits = static_cast<unsigned char>(value.front()) >= 0x80 ? ~uint64_t{0} : 0;
  for (const char byte : value) bits = (bits << 8) | static_cast<unsigned char>(byte);
  return static_cast<int64_t>(bits);
}

std::optional<int64_t> PgResult::optional_integer(int row, int column) const {
  if (is_null(row, column)) return std::nullopt;
  return integer(row, column);
}

bool PgResult::succeeded() const {
  return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK;
}

uint64_t PgResult::affected_rows() const {
  // PQcmdTuples gives an empty string for commands without a row count, which leaves count at 0.
  const std::string_view value = PQcmdTuples(result_.get());
  uint64_t count = 0;
  std::from_chars(value.data(), value.data() + value.size(), count);
  return count;
}

Result<PgConnection, SyncStoreError> PgConnection::connect(const std::string& url,
                                                           const PgTimeouts& timeouts) {
  // One deadline of timeouts.wait covers both connecting and configuring the session.
  return connect(url, timeouts, pg_deadline_after(timeouts.wait));
}

Result<PgConnection, SyncStoreError> PgConnection::connect(const std::string& url,
                                                           const PgTimeouts& timeouts,
                                                           PgDeadline deadline) {
  // start_connecting may return null; finish_connecting turns that into an error before anything
  // uses the connection.
  PgConnection connection(start_connecting(url), url, timeouts);
  if (auto refused = finish_connecting(connection.connection_.get(), deadline)) {
    return make_err(
        SyncStoreError::busy_database("could not connect to PostgreSQL: " + pg_one_line(*refused)));
  }
  PGconn* made = connection.connection_.get();
  // Notices (such as "already exists, skipping") are for people at a console, not the log.
  PQsetNoticeProcessor(
      made, [](void*, const char*) {}, nullptr);
  // run, flush and await_result depend on non-blocking sends, so that large parameters cannot
  // stall past the deadline.
  if (PQsetnonblocking(made, 1) != 0) return make_err(pg_lost_connection_error(made));
  FERUNA_RETURN_IF_ERROR(connection.configure_session(deadline));
  return connection;
}

Result<Unit, SyncStoreError> PgConnection::configure_session(PgDeadline deadline) {
  // PostgreSQL reads a bare number for these settings as milliseconds, so the durations' counts go
  // in as such. The three SETs go as one simple query, and run returns the first of them that
  // fails.
  const std::string wait = std::to_string(timeouts_.wait.count());
  const std::string statement = std::to_string(timeouts_.statement.count());
  const std::string settings = "SET lock_timeout = " + wait +
                               "; SET statement_timeout = " + statement +
                               "; SET idle_in_transaction_session_timeout = " + statement;
  FERUNA_RETURN_IF_ERROR(
      run([&settings](PGconn* connection) { return PQsendQuery(connection, settings.c_str()); },
          deadline));
  return Unit{};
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
  // Copied once, so the cache key and the c_str handed to libpq outlive every attempt, a retry
  // included.
  const std::string statement(sql);
  const int count = static_cast<int>(values.size());
  return send_with_retry([&]() -> Result<PgResult, SyncStoreError> {
    // The lookup happens inside the attempt because a reconnect clears prepared_, and the fresh
    // session must prepare again.
    FERUNA_TRY(const std::string* name, prepared(statement, count));
    return run(
        [&](PGconn* connection) {
          // binary_result asks for every column in binary format; each parameter carries its own
          // format.
          return PQsendQueryPrepared(connection, name->c_str(), count, values.data(),
                                     lengths.data(), formats.data(), binary_result ? 1 : 0);
        },
        answer_deadline());
  });
}

Result<PgResult, SyncStoreError> PgConnection::exec_script(std::string_view sql) {
  const std::string script(sql);
  return send_with_retry([&]() {
    // Uses the simple query protocol: no parameters, several statements allowed, and every result
    // gathered by run.
    return run([&script](PGconn* connection) { return PQsendQuery(connection, script.c_str()); },
               answer_deadline());
  });
}

Result<Unit, SyncStoreError> PgConnection::ping(PgDeadline deadline) {
  // Clearing reused_ means send_with_retry will not reconnect and repeat the next attempt after
  // this check.
  reused_ = false;
  FERUNA_RETURN_IF_ERROR(
      run([](PGconn* connection) { return PQsendQuery(connection, "SELECT 1"); }, deadline));
  return Unit{};
}

Result<const std::string*, SyncStoreError> PgConnection::prepared(const std::string& sql,
                                                                  int parameter_count) {
  // The cache is keyed by the full SQL text, so a hit costs no round trip.
  if (auto found = prepared_.find(sql); found != prepared_.end()) return &found->second;
  // Names count up per connection: the third distinct statement becomes feruna_3. A failed prepare
  // adds nothing, so its number is used again next time.
  std::string name = "feruna_" + std::to_string(prepared_.size() + 1);
  FERUNA_RETURN_IF_ERROR(run(
      [&](PGconn* connection) {
        // No parameter types are given, so the server infers them from the statement.
        return PQsendPrepare(connection, name.c_str(), sql.c_str(), parameter_count, nullptr);
      },
      answer_deadline()));
  return &prepared_.emplace(sql, std::move(name)).first->second;
}

PgDeadline PgConnection::answer_deadline() const {
  return pg_deadline_after(timeouts_.answer_deadline());
}

Result<PgResult, SyncStoreError> PgConnection::send_with_retry(const Attempt& attempt) {
  // std::exchange consumes the flag, so only the first attempt after reuse can be retried.
  const bool retry = std::exchange(reused_, false);
  const uint64_t answered = answers_;
  auto result = attempt();
  // Only a connection lost before its first answer can have run nothing of the attempt.
  if (result || !retry || !broken_ || answers_ != answered) return result;
  // The repeat runs on a new connection. If that connection cannot be made, its error is reported
  // and returned in place of the original one.
  auto fresh = connect(url_, timeouts_);
  if (!fresh) {
    report_pg_failure(fresh.error().text());
    return make_err(std::move(fresh).error());
  }
  connection_ = std::move(fresh->connection_);
  // Statement names belonged to the old session, so the cache goes with it.
  prepared_.clear();
  broken_ = false;
  // There is only one repeat, and its outcome is returned whatever it is.
  return attempt();
}

// Sends, then gathers every result; the first failed one is the answer, else the last.
Result<PgResult, SyncStoreError> PgConnection::run(const Send& send, PgDeadline deadline) {
  PGconn* connection = connection_.get();
  // lost and give_up reset the connection, so every later call fails here without touching libpq.
  if (connection == nullptr) {
    return make_err(SyncStoreError::busy_database("the connection to PostgreSQL was given up"));
  }
  // libpq returns 0 when it could not queue the command. A bad connection status marks it lost;
  // otherwise the message is a plain database error.
  if (send(connection) == 0) {
    if (PQstatus(connection) == CONNECTION_BAD) {
      return make_err(lost(pg_lost_connection_error(connection)));
    }
    return make_err(SyncStoreError::database(pg_one_line(PQerrorMessage(connection))));
  }
  FERUNA_RETURN_IF_ERROR(flush(deadline));
  std::optional<PgResult> answer;
  for (;;) {
    FERUNA_RETURN_IF_ERROR(await_result(deadline));
    PGresult* next = PQgetResult(connection);
    if (next == nullptr) break;
    // The stored answer is replaced only while it has succeeded. It therefore ends as the last
    // result when all succeed, else as the first failed one; results after a failure are cleared.
    if (!answer || answer->succeeded()) {
      answer.emplace(next);
    } else {
      PQclear(next);
    }
  }
  // An exchange that ended with no result at all is treated as a lost connection.
  if (!answer) return make_err(lost(pg_lost_connection_error(connection)));
  // Counted before checking, so even a failed statement shows send_with_retry that the server
  // answered.
  ++answers_;
  return checked(std::move(*answer));
}

// Large parameters leave the socket a piece at a time; reading meanwhile keeps a server
// that answers early (with an error) from blocking both sides.
Result<Unit, SyncStoreError> PgConnection::flush(PgDeadline deadline) {
  PGconn* connection = connection_.get();
  for (int pending = PQflush(connection); pending != 0; pending = PQflush(connection)) {
    if (pending < 0) return make_err(lost(pg_lost_connection_error(connection)));
    const PgSocketState state = wait_pg_socket(connection, true, true, deadline);
    // A timeout while sending ends in give_up; a closed socket or a failed read marks the
    // connection lost.
    if (state == PgSocketState::TimedOut) return make_err(give_up());
    if (state == PgSocketState::Closed || PQconsumeInput(connection) == 0) {
      return make_err(lost(pg_lost_connection_error(connection)));
    }
  }
  return Unit{};
}

Result<Unit, SyncStoreError> PgConnection::await_result(PgDeadline deadline) {
  PGconn* connection = connection_.get();
  // PQisBusy stays nonzero until a whole result has been read; each wakeup reads whatever has
  // arrived.
  while (PQisBusy(connection) != 0) {
    const PgSocketState state = wait_pg_socket(connection, true, false, deadline);
    if (state == PgSocketState::TimedOut) return make_err(give_up());
    if (state == PgSocketState::Closed || PQconsumeInput(connection) == 0) {
      return make_err(lost(pg_lost_connection_error(connection)));
    }
  }
  return Unit{};
}

SyncStoreError PgConnection::lost(SyncStoreError error) {
  // broken_ lets send_with_retry see the loss, and the reset makes run refuse later calls.
  broken_ = true;
  lost_a_connection_ = true;
  report_pg_failure(error.text());
  connection_.reset();
  return error;
}

// The statement's outcome is unknown, so the connection is not used again; closing it tells
// a server that still lives to end the statement and release its locks.
SyncStoreError PgConnection::give_up() {
  report_pg_failure("PostgreSQL did not answer in time; closing the connection");
  connection_.reset();
  return SyncStoreError::busy_database("PostgreSQL did not answer in time");
}

Result<PgResult, SyncStoreError> PgConnection::checked(PgResult result) {
  if (result.succeeded()) return result;
  SyncStoreError error = pg_result_error(result.get(), connection_.get());
  // A failure that also left the connection bad is treated as lost, so the connection is dropped
  // as well as the statement failing.
  if (PQstatus(connection_.get()) == CONNECTION_BAD) return make_err(lost(std::move(error)));
  return make_err(std::move(error));
}

std::string PgConnection::describe() const {
  const char* host = PQhost(connection_.get());
  // A null or empty host is written as the local socket, for example "database sync on the local
  // socket".
  return "database " + std::string(PQdb(connection_.get())) + " on " +
         (host == nullptr || *host == '\0' ? std::string("the local socket") : std::string(host));
}

bool PgConnection::closed_by_server() {
  PGconn* connection = connection_.get();
  // A deadline of now turns the wait into a poll that returns at once.
  if (wait_pg_socket(connection, true, false, std::chrono::steady_clock::now()) ==
      PgSocketState::TimedOut) {
    return false;  // nothing arrived while it lay unused
  }
  // A server going down sends a last error and closes; reading both marks the connection bad.
  return PQconsumeInput(connection) == 0 || PQstatus(connection) == CONNECTION_BAD;
}

bool PgConnection::idle() const {
  // Idle means connected and outside any transaction, including a failed one, which libpq reports
  // as a different status.
  return PQstatus(connection_.get()) == CONNECTION_OK &&
         PQtransactionStatus(connection_.get()) == PQTRANS_IDLE;
}

}  // namespace feruna
