#include "server/connection.h"

#include <sys/socket.h>

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

#include "base/system_error_text.h"
#include "server/client_address.h"
#include "server/lingering_close.h"
#include "server/socket_io.h"
#include "sync_http/request_reader.h"
#include "sync_http/router.h"

namespace feruna {

namespace {

std::optional<ClientIp> peer_address(int socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return std::nullopt;
  }
  return ClientIp::from_socket_address(address);
}

// Gives the permit back however the thread's work ends.
class PermitRelease {
 public:
  explicit PermitRelease(std::shared_ptr<RequestPermits> permits) : permits_(std::move(permits)) {}
  ~PermitRelease() { permits_->release(); }
  PermitRelease(const PermitRelease&) = delete;
  PermitRelease& operator=(const PermitRelease&) = delete;

 private:
  std::shared_ptr<RequestPermits> permits_;
};

void run_permitted(const std::shared_ptr<RequestPermits>& permits,
                   const std::function<void()>& work) {
  const PermitRelease release(permits);
  try {
    work();
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "connection thread failed: %s\n", failure.what());
  } catch (...) {
    std::fprintf(stderr, "connection thread failed\n");
  }
}

}  // namespace

void serve_connection(UniqueFd socket, SyncState& state,
                      const std::optional<std::string>& trusted_header) {
  const std::optional<ClientIp> peer = peer_address(socket.get());
  set_read_timeout(socket.get(), kReadTimeoutSeconds);
  set_write_timeout(socket.get(), kWriteTimeoutSeconds);
  SocketReader reader(socket.get());
  Result<HttpRequest, RequestReadError> request =
      read_request(reader, request_body_limit(state.limits()));
  HttpResponse response;
  if (!request) {
    response = read_error_response(request.error());
  } else {
    set_client_address(*request, peer, trusted_header);
    response = route(state, std::move(*request));
  }
  if (auto written = write_all(socket.get(), serialize_head(response), response.body); !written) {
    std::fprintf(stderr, "could not write HTTP response: %s\n",
                 system_error_text(written.error()).c_str());
    return;
  }
  // A refused request may still have body bytes on their way.
  if (!request) linger_before_close(socket.get());
}

bool start_permitted_thread(std::shared_ptr<RequestPermits> permits, std::function<void()> work) {
  try {
    std::thread([permits, work = std::move(work)] { run_permitted(permits, work); }).detach();
    return true;
  } catch (const std::system_error&) {
    permits->release();
    return false;
  }
}

}  // namespace feruna
