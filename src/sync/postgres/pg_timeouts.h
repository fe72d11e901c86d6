#pragma once
// PgTimeouts: how long the PostgreSQL store waits on its database before it gives up and
// the request is answered busy. One operator setting, the wait, bounds everything a request
// may queue for: connecting, a free pooled connection and a lock. Statements get more, since
// one slice of a large bundle may be slow to write, but never an unbounded time.

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace feruna {

struct PgTimeouts {
  // Connecting, waiting for a free pooled connection, and PostgreSQL's lock_timeout (row,
  // table and advisory locks alike).
  std::chrono::milliseconds wait{15'000};
  // PostgreSQL's statement_timeout, per statement (an upload of many slices is many
  // statements), and idle_in_transaction_session_timeout, so that a server process that
  // stalls inside a transaction cannot hold its locks for longer.
  std::chrono::milliseconds statement{60'000};

  // A wait of `seconds` (at least 1, at most a day); statements get twice the wait, at least
  // 60 seconds, so that a statement's lock wait always ends by lock_timeout first.
  static PgTimeouts for_wait_seconds(uint64_t seconds) {
    const std::chrono::seconds wait(std::clamp<uint64_t>(seconds, 1, 86'400));
    return PgTimeouts{wait, std::max<std::chrono::milliseconds>(2 * wait, kMinimumStatement)};
  }

  // The client's own bound on one statement's answer, for a server that stopped answering
  // altogether (a stalled host, a stopped process): its time-out has not fired either.
  std::chrono::milliseconds answer_deadline() const { return statement + std::chrono::seconds(5); }

  static constexpr std::chrono::milliseconds kMinimumStatement{60'000};
};

}  // namespace feruna
