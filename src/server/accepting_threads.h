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
  // Serves one accepted connection on the thread that accepted it.
  using Serve = std::function<void(UniqueFd)>;

  // Makes `listener` non-blocking and starts the first thread; null when that cannot be
  // done (the reason is logged). The listener must outlive every thread: until stop() has
  // returned, and until the last connection being served has ended.
  static std::shared_ptr<AcceptingThreads> start(int listener, Serve serve);

  // No connection is accepted any more once this returns: waiting threads end at once,
  // serving ones when their connection is done. Does not wait for those.
  void stop();

  // Threads waiting for a connection now.
  size_t waiting() const;

  // Use start().
  AcceptingThreads(int listener, UniqueFd stopped, Serve serve);

 private:
  static bool start_thread(const std::shared_ptr<AcceptingThreads>& self);
  static void run(const std::shared_ptr<AcceptingThreads>& self);
  // Blocks until a connection is accepted (valid), or stop() was called or the thread
  // cannot wait (invalid).
  UniqueFd next_connection(int poller) const;
  void serve_logged(UniqueFd socket) const;

  const int listener_;
  const UniqueFd stopped_;  // an eventfd, readable once stop() was called
  const Serve serve_;
  mutable std::mutex mutex_;
  std::condition_variable none_waiting_;
  size_t waiting_ = 0;
  bool stopping_ = false;
};

}  // namespace feruna
