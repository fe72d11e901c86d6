#include "server/socket_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>

namespace feruna {
namespace {

// Reads everything from `fd` until the peer closes it.
std::string drain(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got <= 0) return out;
    out.append(buffer, static_cast<size_t>(got));
  }
}

// A small send buffer makes the kernel take the head and body in many partial writes,
// some of which end inside the head or straddle the two.
TEST(WriteAll, HeadAndBodyArriveWholeAndInOrderThroughPartialWrites) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n";
  std::string body(3000000, '\0');
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  const struct { std::string head, body; } cases[] = {{head, body}, {"", body}, {head, ""}};
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string received;
    std::thread reader([&] { received = drain(pair[1]); });
    const auto written = write_all(pair[0], c.head, c.body);
    ::close(pair[0]);
    reader.join();
    ::close(pair[1]);
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(received.size(), c.head.size() + c.body.size());
    EXPECT_TRUE(received == c.head + c.body);
  }
}

TEST(WriteAll, ClosedPeerIsAnErrorNotASignal) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  ::close(pair[1]);
  const auto written = write_all(pair[0], "head", std::string(100000, 'x'));
  ::close(pair[0]);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), EPIPE);
}

}  // namespace
}  // namespace feruna
