/*
 * Turns a "HOST:PORT" string into a listening TCP socket. split_host_port checks the text and
 * separates it, bind_first resolves it with getaddrinfo and tries each returned address through
 * listen_on in order, and bind_listener puts the "could not bind" prefix on any failure. The first
 * address that both binds and listens is returned.
 */
#include "server/listener.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string_view>

#include "base/system_error_text.h"
#include "base/unsigned_decimal.h"

namespace feruna {

namespace {

constexpr int kListenBacklog = 1024;

struct HostPort {
  std::string host;
  std::string port;
};

Result<HostPort, std::string> split_host_port(std::string_view bind) {
  // rfind splits at the last colon, so an IPv6 literal keeps its own colons: "[::1]:8080" gives
  // host "[::1]" and port "8080", and the brackets are stripped below to "::1".
  const size_t colon = bind.rfind(':');
  if (colon == std::string_view::npos) return make_err(std::string("invalid socket address"));
  std::string_view host = bind.substr(0, colon);
  const std::string_view port = bind.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  const std::optional<uint64_t> number = parse_unsigned_decimal(port);
  // Values above 65535 are refused, and so is a leading '+' even when the number parses: "80"
  // passes, while "+80" and "70000" fail.
  if (!number || *number > 65535 || port.starts_with('+')) {
    return make_err(std::string("invalid port value"));
  }
  // The port stays text for getaddrinfo, and AI_NUMERICSERV makes it be taken as a number rather
  // than a service name.
  return HostPort{std::string(host), std::string(port)};
}

// Returns the listening socket, or the errno of the step that failed.
Result<UniqueFd, int> listen_on(const addrinfo& address) {
  UniqueFd socket(
      ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol));
  if (socket.get() < 0) return make_err(errno);
  // Lets a restarted server bind while old connections linger in TIME_WAIT.
  const int on = 1;
  ::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (::bind(socket.get(), address.ai_addr, address.ai_addrlen) != 0) return make_err(errno);
  if (::listen(socket.get(), kListenBacklog) != 0) return make_err(errno);
  return socket;
}

Result<UniqueFd, std::string> bind_first(const HostPort& target) {
  addrinfo hints{};
  // AF_UNSPEC lets both IPv4 and IPv6 addresses come back, in the resolver's order. The host may
  // still be a name that is looked up.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const int resolved = ::getaddrinfo(target.host.c_str(), target.port.c_str(), &hints, &found);
  if (resolved != 0) {
    // EAI_SYSTEM means the cause is in errno, so the system's text is used instead of
    // gai_strerror's.
    return make_err(
        std::string(resolved == EAI_SYSTEM ? system_error_text(errno) : ::gai_strerror(resolved)));
  }
  // From here on, the address list is freed on every return.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  // Each failed attempt overwrites this value, so EADDRNOTAVAIL is reported only when the list
  // holds no address.
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    Result<UniqueFd, int> listener = listen_on(*address);
    if (listener) return std::move(listener).value();
    last_error = listener.error();
  }
  return make_err(system_error_text(last_error));
}

}  // namespace

Result<UniqueFd, std::string> bind_listener(const std::string& bind) {
  Result<HostPort, std::string> target = split_host_port(bind);
  Result<UniqueFd, std::string> listener =
      target ? bind_first(*target) : Result<UniqueFd, std::string>(make_err(target.error()));
  if (!listener) return make_err("could not bind " + bind + ": " + listener.error());
  return listener;
}

}  // namespace feruna
