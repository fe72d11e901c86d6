// A streamed body over a real loopback TCP connection: a whole body arrives behind a head
// that carries its length, a failure before the head is answered with the body's failure
// page, and one after the head (or a body short of its length) resets the connection, so
// that the client sees an error rather than an orderly end.

#include "server/streamed_answer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>
#include <thread>

#include "base/unique_fd.h"

namespace feruna {
namespace {

// A connected pair of loopback TCP sockets: the server's end first.
std::pair<UniqueFd, UniqueFd> tcp_pair() {
  UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  EXPECT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  EXPECT_EQ(::listen(listener.get(), 1), 0);
  EXPECT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  UniqueFd server(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  return {std::move(server), std::move(client)};
}

struct StreamReceived {
  std::string bytes;
  int error = 0;  // of the read that ended it; 0 for an orderly end
};

StreamReceived read_until_end(int fd) {
  StreamReceived out;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) out.error = errno;
    if (got <= 0) return out;
    out.bytes.append(buffer, static_cast<size_t>(got));
  }
}

HttpResponse streamed(std::function<Result<Unit, std::string>(BodyStream&)> produce) {
  HttpResponse response = text_response(ResponseStatus::Ok, "");
  response.streamed_body = std::make_shared<const StreamedBody>(StreamedBody{
      std::move(produce), [](const std::string& reason) {
        HttpResponse failed = text_response(ResponseStatus::InternalServerError, "failed");
        failed.log_reason = reason;
        return failed;
      }});
  return response;
}

TEST(StreamedAnswer, HeadCarriesTheLengthOrTheFailureOrTheConnectionIsReset) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: 11\r\nConnection: close\r\ncache-control: "
      "no-store\r\ncontent-type: text/plain; charset=utf-8\r\n\r\n";
  const std::string failed =
      "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 6\r\nConnection: "
      "close\r\ncache-control: no-store\r\ncontent-type: text/plain; charset=utf-8\r\n\r\nfailed";
  struct Case {
    std::string name;
    std::function<Result<Unit, std::string>(BodyStream&)> produce;
    std::string error;      // what send_streamed_answer returns
    ResponseStatus status;  // as the accounting records it
    std::string received;   // what the client reads before the end
    bool reset;
  };
  const std::vector<Case> cases = {
      {"whole",
       [](BodyStream& out) -> Result<Unit, std::string> {
         FERUNA_RETURN_IF_ERROR(out.start(11));
         FERUNA_RETURN_IF_ERROR(out.write("hello "));
         return out.write("world");
       },
       "", ResponseStatus::Ok, head + "hello world", false},
      {"failed before the head",
       [](BodyStream&) -> Result<Unit, std::string> {
         return make_err(std::string("no snapshot"));
       },
       "", ResponseStatus::InternalServerError, failed, false},
      {"failed after the head",
       [](BodyStream& out) -> Result<Unit, std::string> {
         FERUNA_RETURN_IF_ERROR(out.start(11));
         FERUNA_RETURN_IF_ERROR(out.write("hello "));
         return make_err(std::string("bundle changed"));
       },
       "bundle changed", ResponseStatus::Ok, head + "hello ", true},
      {"short of its length",
       [](BodyStream& out) -> Result<Unit, std::string> {
         FERUNA_RETURN_IF_ERROR(out.start(11));
         return out.write("hello ");
       },
       "streamed body ended short of its length", ResponseStatus::Ok, head + "hello ", true},
      {"past its length",
       [](BodyStream& out) -> Result<Unit, std::string> {
         FERUNA_RETURN_IF_ERROR(out.start(5));
         return out.write("hello world");
       },
       "streamed body ran past its length", ResponseStatus::Ok, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [server, client] = tcp_pair();
    ServedRequest served;
    const auto sent = send_streamed_answer(server.get(), streamed(c.produce), served);
    server = UniqueFd();
    const StreamReceived received = read_until_end(client.get());
    EXPECT_EQ(sent.ok() ? "" : sent.error(), c.error);
    EXPECT_EQ(served.status, c.status);
    if (c.reset) {
      EXPECT_EQ(received.error, ECONNRESET);
    } else {
      EXPECT_EQ(received.error, 0);
      EXPECT_EQ(received.bytes, c.received);
    }
    if (!c.received.empty()) {
      EXPECT_EQ(received.bytes.substr(0, c.received.size()), c.received);
    }
  }
}

}  // namespace
}  // namespace feruna
