#pragma once
// One connection thread: read one request, route it, write the answer, close.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/request_permits.h"
#include "sync/sync_state.h"
#include "sync/unique_fd.h"

namespace feruna {

inline constexpr int kReadTimeoutSeconds = 300;
inline constexpr int kWriteTimeoutSeconds = 60;

// Sets the 300 s read and 60 s write time-outs, reads the request (a read error is
// answered through read_error_response without routing), sets the client address,
// routes, writes the answer and closes the socket. A failed write is logged as
// "could not write HTTP response: {error}". After answering a request that could not be
// read, it lingers (lingering_close.h) so the peer can read the answer.
void serve_connection(UniqueFd socket, SyncState& state,
                      const std::optional<std::string>& trusted_header);

// Runs `work` on a new detached thread holding a permit the caller already took. The
// permit is given back when `work` ends, also when it throws (the failure is logged and
// the thread ends). If no thread can be started, the permit is given back at once and
// false is returned.
bool start_permitted_thread(std::shared_ptr<RequestPermits> permits, std::function<void()> work);

}  // namespace feruna
