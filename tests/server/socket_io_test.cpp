#include "server/socket_io.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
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

// An unnamed temporary file holding `bytes`, closed with the returned stream.
std::FILE* file_holding(const std::string& bytes) {
  std::FILE* file = std::tmpfile();
  if (file != nullptr) {
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
  }
  return file;
}

// The same small send buffer as above; the file body goes through sendfile in pieces (or,
// up to 64 KiB, is read and sent behind the head), and only the first `length` bytes of the
// file are sent, whatever its read position.
TEST(WriteAllWithFile, HeadThenFileArriveWholeThroughPartialWrites) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 3000000\r\n\r\n";
  std::string content(3000000, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  std::FILE* file = file_holding(content + "trailing bytes not sent");
  ASSERT_NE(file, nullptr);
  const struct {
    std::string head;
    uint64_t length;
  } cases[] = {{head, content.size()}, {head, 0}, {"", 1}, {head, 65536}, {head, 65537}};
  for (const auto& c : cases) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    int small = 4096;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    std::string received;
    std::thread reader([&] { received = drain(pair[1]); });
    uint64_t sent = 99;
    const auto written = write_all_with_file(pair[0], c.head, fileno(file), c.length, &sent);
    ::close(pair[0]);
    reader.join();
    ::close(pair[1]);
    EXPECT_TRUE(written.ok());
    EXPECT_EQ(sent, c.length);
    EXPECT_EQ(received.size(), c.head.size() + c.length);
    EXPECT_TRUE(received == c.head + content.substr(0, c.length));
  }
  std::fclose(file);
}

// A client that goes away mid-body, and a file shorter than announced, are errors with the
// bytes counted so far, never a signal; a file sent with sendfile or read alike.
TEST(WriteAllWithFile, ClosedPeerAndShortFileAreErrorsWithTheirProgress) {
  for (const size_t size : {size_t{100000}, size_t{1000}}) {
    SCOPED_TRACE(size);
    std::FILE* file = file_holding(std::string(size, 'x'));
    ASSERT_NE(file, nullptr);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    ::close(pair[1]);
    uint64_t sent = 99;
    const auto refused = write_all_with_file(pair[0], "", fileno(file), size, &sent);
    ::close(pair[0]);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), EPIPE);
    EXPECT_EQ(sent, 0u);

    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    std::string received;
    std::thread reader([&] { received = drain(pair[1]); });
    const auto short_file = write_all_with_file(pair[0], "head", fileno(file), size + 1, &sent);
    ::close(pair[0]);
    reader.join();
    ::close(pair[1]);
    ASSERT_FALSE(short_file.ok());
    EXPECT_EQ(short_file.error(), EIO);
    EXPECT_EQ(sent, size);
    EXPECT_EQ(received, "head" + std::string(size, 'x'));
    std::fclose(file);
  }
}

}  // namespace
}  // namespace feruna
