#include "server/accepting_threads.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "server/listener.h"
#include "server/request_permits.h"

namespace feruna {
namespace {

UniqueFd connect_to(const UniqueFd& listener) {
  sockaddr_in address{};
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  EXPECT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), length), 0);
  return client;
}

// The byte the serving side wrote back, or -1 when the connection gave none within 5 s.
int reply_of(const UniqueFd& client) {
  pollfd readable{client.get(), POLLIN, 0};
  if (::poll(&readable, 1, 5000) != 1) return -1;
  char byte = 0;
  return ::recv(client.get(), &byte, 1, 0) == 1 ? byte : -1;
}

// Admits every connection at once and serves it with `serve`.
template <typename Serve>
AcceptingThreads::Admit serving(Serve serve) {
  return [serve](UniqueFd socket) -> AcceptingThreads::Work {
    return [serve, socket = std::make_shared<UniqueFd>(std::move(socket))] {
      serve(std::move(*socket));
    };
  };
}

// Waits (bounded) until `done` holds; the threads report back asynchronously.
template <typename Condition>
bool comes_true(Condition done) {
  for (int i = 0; i < 5000 && !done(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

TEST(AcceptingThreads, AConnectionArrivingWhileTheOnlyThreadServesGetsAnotherThread) {
  auto listener = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mutex;
  std::set<std::thread::id> serving_threads;
  const auto threads =
      AcceptingThreads::start(listener->get(), serving([&](UniqueFd socket) {
                                {
                                  const std::lock_guard lock(mutex);
                                  serving_threads.insert(std::this_thread::get_id());
                                }
                                char byte = 0;
                                ASSERT_EQ(::recv(socket.get(), &byte, 1, 0), 1);
                                if (byte == 'w') released.wait();
                                ASSERT_EQ(::send(socket.get(), &byte, 1, MSG_NOSIGNAL), 1);
                              }));
  ASSERT_NE(threads, nullptr);
  const UniqueFd waiting = connect_to(*listener);
  ASSERT_EQ(::send(waiting.get(), "w", 1, 0), 1);
  // The first connection holds its thread; the second one is still answered.
  const UniqueFd quick = connect_to(*listener);
  ASSERT_EQ(::send(quick.get(), "q", 1, 0), 1);
  EXPECT_EQ(reply_of(quick), 'q');
  release.set_value();
  EXPECT_EQ(reply_of(waiting), 'w');
  const std::lock_guard lock(mutex);
  EXPECT_EQ(serving_threads.size(), 2u);
  threads->stop();
}

TEST(AcceptingThreads, AConnectionIsAdmittedBeforeTheNextOneCanBeAccepted) {
  auto listener = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  RequestPermits permits(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  const auto threads =
      AcceptingThreads::start(listener->get(), [&](UniqueFd accepted) -> AcceptingThreads::Work {
        auto socket = std::make_shared<UniqueFd>(std::move(accepted));
        const char reply = permits.try_acquire() ? 'p' : 'b';
        return [&, socket, reply] {
          if (reply == 'p') released.wait();
          ASSERT_EQ(::send(socket->get(), &reply, 1, MSG_NOSIGNAL), 1);
          if (reply == 'p') permits.release();
        };
      });
  ASSERT_NE(threads, nullptr);
  // Connected at once, the second is taken only by a thread started after the first was
  // admitted, so it always finds the permit gone.
  const UniqueFd first = connect_to(*listener);
  const UniqueFd second = connect_to(*listener);
  EXPECT_EQ(reply_of(second), 'b');
  release.set_value();
  EXPECT_EQ(reply_of(first), 'p');
  threads->stop();
}

TEST(AcceptingThreads, AThrowingConnectionDoesNotEndItsThread) {
  auto listener = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  const auto threads =
      AcceptingThreads::start(listener->get(), serving([](UniqueFd socket) {
                                char byte = 0;
                                if (::recv(socket.get(), &byte, 1, 0) == 1 && byte == 't')
                                  throw std::runtime_error("boom");
                                ASSERT_EQ(::send(socket.get(), &byte, 1, MSG_NOSIGNAL), 1);
                              }));
  ASSERT_NE(threads, nullptr);
  {
    const UniqueFd thrower = connect_to(*listener);
    ASSERT_EQ(::send(thrower.get(), "t", 1, 0), 1);
    EXPECT_EQ(reply_of(thrower), -1);  // closed without a reply
  }
  // Only the threads that served before wait now; none was lost to the failure.
  ASSERT_TRUE(comes_true([&] { return threads->waiting() >= 1; }));
  const UniqueFd next = connect_to(*listener);
  ASSERT_EQ(::send(next.get(), "n", 1, 0), 1);
  EXPECT_EQ(reply_of(next), 'n');
  threads->stop();
}

TEST(AcceptingThreads, AfterStopNoConnectionIsTakenAndServingOnesFinish) {
  auto listener = bind_listener("127.0.0.1:0");
  ASSERT_TRUE(listener.ok());
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> started_serving;
  const auto threads =
      AcceptingThreads::start(listener->get(), serving([&](UniqueFd socket) {
                                started_serving.set_value();
                                released.wait();
                                ASSERT_EQ(::send(socket.get(), "s", 1, MSG_NOSIGNAL), 1);
                              }));
  ASSERT_NE(threads, nullptr);
  const UniqueFd held = connect_to(*listener);
  started_serving.get_future().wait();
  // stop() does not wait for the connection being served.
  threads->stop();
  EXPECT_EQ(threads->waiting(), 0u);
  const UniqueFd late = connect_to(*listener);  // completes in the listen queue
  release.set_value();
  EXPECT_EQ(reply_of(held), 's');
  // The late connection stays in the queue for whoever drains it.
  pollfd queued{listener->get(), POLLIN, 0};
  ASSERT_EQ(::poll(&queued, 1, 5000), 1);
  EXPECT_GE(UniqueFd(::accept4(listener->get(), nullptr, nullptr, SOCK_CLOEXEC)).get(), 0);
}

}  // namespace
}  // namespace feruna
