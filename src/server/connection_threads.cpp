#include "server/connection_threads.h"

#include <system_error>
#include <thread>

#include "server/logged_work.h"

namespace feruna {

namespace {

void run_permitted(RequestPermits& permits, const std::function<void()>& work) {
  const PermitRelease release(permits);
  run_logged(work);
}

}  // namespace

ConnectionThreads::ConnectionThreads() : shared_(std::make_shared<Shared>()) {}

ConnectionThreads::~ConnectionThreads() {
  {
    const std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
}

bool ConnectionThreads::run(std::shared_ptr<RequestPermits> permits, std::function<void()> work) {
  Job job{std::move(permits), std::move(work)};
  bool queued = false;
  {
    const std::lock_guard lock(shared_->mutex);
    // Every queued job has a waiting thread of its own.
    if (shared_->waiting > shared_->jobs.size()) {
      shared_->jobs.push_back(std::move(job));
      queued = true;
    }
  }
  // Woken after the unlock, so that the thread does not wake only to wait for the mutex.
  if (queued) {
    shared_->wake.notify_one();
    return true;
  }
  // The job moves into the thread only once the thread exists.
  auto pending = std::make_shared<Job>(std::move(job));
  try {
    std::thread([shared = shared_, pending] { serve(shared, std::move(*pending)); }).detach();
    return true;
  } catch (const std::system_error&) {
    pending->permits->release();
    return false;
  }
}

size_t ConnectionThreads::waiting() const {
  const std::lock_guard lock(shared_->mutex);
  return shared_->waiting;
}

void ConnectionThreads::serve(const std::shared_ptr<Shared>& shared, Job first) {
  Job job = std::move(first);
  while (true) {
    run_permitted(*job.permits, job.work);
    // Nothing of the finished connection is kept while waiting.
    job = Job{};
    std::unique_lock lock(shared->mutex);
    ++shared->waiting;
    shared->wake.wait(lock, [&] { return !shared->jobs.empty() || shared->stopping; });
    --shared->waiting;
    if (shared->jobs.empty()) return;
    job = std::move(shared->jobs.front());
    shared->jobs.pop_front();
  }
}

}  // namespace feruna
