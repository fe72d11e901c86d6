#pragma once
// The main thread's accept loop: one detached thread per admitted connection.

#include <memory>
#include <optional>
#include <string>

#include "server/request_permits.h"
#include "sync/sync_state.h"
#include "sync/unique_fd.h"
#include "sync_http/http_response.h"

namespace feruna {

// 503 "sync web server is temporarily busy; too many requests are already in progress"
// with "retry-after: 15".
HttpResponse request_limit_busy_response();

// Accepts forever. A connection beyond the permits, or one whose thread cannot be
// started, gets request_limit_busy_response() from this thread without its request being read.
// Failures are logged as "could not accept connection: {error}" and
// "could not write busy HTTP response: {error}".
[[noreturn]] void accept_loop(const UniqueFd& listener, std::shared_ptr<SyncState> state,
                              std::shared_ptr<RequestPermits> permits,
                              std::optional<std::string> trusted_header);

}  // namespace feruna
