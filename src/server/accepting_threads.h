#pragma once
// AcceptingThreads: threads that each accept a connection and serve it themselves, as
// nginx's workers do, so that a connection does not wait for one thread to accept it and
// wake another. One thread always stays ready to accept: a thread that takes a connection
// while no other waits starts another first. A thread that finishes its connection waits
// for the next one, so that a busy server soon stops starting threads.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>

#include "base/unique_fd.h"

namespace feruna {

class AcceptingThreads {
 public:
  // Serving one accepted connection on the thread that accepted it.
  using Work = std::function<void()>;
  // Called with each accepted connection before the next thread is started or stop() can
  // return (a permit is taken here, so that no connection accepted later takes it first, and
  // one accepted before a stop is counted by then); the work it returns serves the connection.
  using Admit = std::function<Work(UniqueFd)>;

  // Makes `listener` non-blocking and starts the first thread; null when that cannot be
  // done (the reason is logged).
  static std::shared_ptr<AcceptingThreads> start(int listener, Admit admit);

  // No connection is accepted any more once this returns, and every accepted one has been
  // admitted: waiting threads end at once, serving ones when their work is done. Does not
  // wait for those. The listener must stay open until this has returned.
  void stop();

  // Threads waiting for a connection now.
  size_t waiting() const;

  // Use start().
  AcceptingThreads(int listener, UniqueFd stopped, Admit admit);

 private:
  static bool start_thread(const std::shared_ptr<AcceptingThreads>& self);
  static void run(const std::shared_ptr<AcceptingThreads>& self);
  // Blocks until a connection is accepted (valid), or stop() was called or the thread
  // cannot wait (invalid).
  UniqueFd next_connection(int poller) const;

  const int listener_;
  const UniqueFd stopped_;  // an eventfd, readable once stop() was called
  const Admit admit_;
  mutable std::mutex mutex_;
  std::condition_variable none_waiting_;
  size_t waiting_ = 0;  // threads waiting for or admitting a connection
  bool stopping_ = false;
};

}  // namespace feruna
