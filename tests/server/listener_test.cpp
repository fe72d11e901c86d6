/*
 * Checks bind_listener, which turns a "host:port" string into a listening socket, and the exact
 * messages it returns when it fails. Port 0 lets the system pick a free port, and bound_port reads
 * it back to confirm the bind. The failure cases come from a port already held by an earlier
 * listener, a missing or malformed port, and an address not assigned to this host.
 */
#include "server/listener.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace feruna {
namespace {

// Reads the bound address into a sockaddr_in6, which is large enough for either family; the result
// of getsockname is not checked.
uint16_t bound_port(const UniqueFd& listener) {
  sockaddr_in6 address{};
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin6_port);  // the port sits at the same offset for IPv4
}

TEST(BindListener, BindsLiteralsAndNames) {
  // An IPv4 literal, a bracketed IPv6 literal and a host name must all bind; a non-zero port shows
  // the system assigned one.
  for (const char* bind : {"127.0.0.1:0", "[::1]:0", "localhost:0"}) {
    const auto listener = bind_listener(bind);
    ASSERT_TRUE(listener.ok()) << bind << ": " << listener.error();
    EXPECT_NE(bound_port(*listener), 0) << bind;
  }
}

TEST(BindListener, ReportsWhyItCouldNotBind) {
  // taken stays open for the whole test, so binding its port again must fail with "Address already
  // in use".
  const auto taken = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(taken.ok());
  const std::string in_use = "127.0.0.1:" + std::to_string(bound_port(*taken));
  const struct {
    std::string bind;
    std::string message;
  } cases[] = {
      {in_use, "could not bind " + in_use + ": Address already in use"},
      {"127.0.0.1", "could not bind 127.0.0.1: invalid socket address"},
      {"127.0.0.1:65536", "could not bind 127.0.0.1:65536: invalid port value"},
      {"127.0.0.1:http", "could not bind 127.0.0.1:http: invalid port value"},
      {"127.0.0.1:", "could not bind 127.0.0.1:: invalid port value"},
      {"203.0.113.77:0", "could not bind 203.0.113.77:0: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    const auto listener = bind_listener(c.bind);
    ASSERT_FALSE(listener.ok()) << c.bind;
    EXPECT_EQ(listener.error(), c.message);
  }
}

}  // namespace
}  // namespace feruna
