#pragma once
// ConnectionThreads: the threads that serve connections, each one connection at a time.
// A thread whose connection ends waits for the next one instead of ending, so that a
// new connection usually skips thread creation; a thread is started only when none waits.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "server/request_permits.h"

namespace feruna {

class ConnectionThreads {
 public:
  ConnectionThreads();
  // Waiting threads end; running ones finish their work first, then end.
  ~ConnectionThreads();
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Runs `work` on a waiting thread, or a new detached one, holding a permit the caller
  // already took. The permit is given back when `work` ends, also when it throws (the
  // failure is logged as "connection thread failed: {what}" and the thread carries on).
  // If no thread waits and none can be started, the permit is given back at once and
  // false is returned.
  bool run(std::shared_ptr<RequestPermits> permits, std::function<void()> work);

  // Threads waiting for work now.
  size_t waiting() const;

 private:
  struct Job {
    std::shared_ptr<RequestPermits> permits;
    std::function<void()> work;
  };
  // Outlives this object while detached threads still use it.
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;
    size_t waiting = 0;
    bool stopping = false;
  };

  static void serve(const std::shared_ptr<Shared>& shared, Job first);

  std::shared_ptr<Shared> shared_;
};

}  // namespace feruna
