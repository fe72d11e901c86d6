/*
 * Runs a self-replenishing group of detached threads, each of which waits on the shared listener,
 * accepts one connection, admits it and then serves it itself. A mutex-guarded count of waiting
 * threads ties them together. A thread that accepts while no other waits starts a replacement
 * before it runs its work. stop() sets the flag, signals the eventfd and then blocks until the
 * count reaches zero. Each thread holds a shared_ptr to the object, so the object lives until the
 * last thread ends.
 */
#include "server/accepting_threads.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/system_error_text.h"
#include "server/logged_work.h"

namespace feruna {

namespace {

// An epoll set of its own per thread: the listener with EPOLLEXCLUSIVE, so that a new
// connection wakes one waiting thread rather than all of them, and the stop event.
UniqueFd thread_poller(int listener, int stopped) {
  UniqueFd poller(::epoll_create1(EPOLL_CLOEXEC));
  epoll_event on_listener{};
  on_listener.events = EPOLLIN | EPOLLEXCLUSIVE;
  on_listener.data.fd = listener;
  epoll_event on_stop{};
  on_stop.events = EPOLLIN;
  on_stop.data.fd = stopped;
  // If epoll_create1 failed, the || chain skips both epoll_ctl calls, so errno still holds the
  // creation error.
  if (poller.get() < 0 || ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, listener, &on_listener) != 0 ||
      ::epoll_ctl(poller.get(), EPOLL_CTL_ADD, stopped, &on_stop) != 0) {
    std::fprintf(stderr, "could not wait for connections: %s\n", system_error_text(errno).c_str());
    return UniqueFd();
  }
  return poller;
}

}  // namespace

AcceptingThreads::AcceptingThreads(int listener, UniqueFd stopped, Admit admit)
    : listener_(listener), stopped_(std::move(stopped)), admit_(std::move(admit)) {}

std::shared_ptr<AcceptingThreads> AcceptingThreads::start(int listener, Admit admit) {
  // The counter starts at zero, so the eventfd stays unreadable until stop() writes to it.
  UniqueFd stopped(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The listener must not block: with several threads woken for one connection, the losers'
  // accept4 must fail with EAGAIN rather than hang.
  if (stopped.get() < 0 ||
      ::fcntl(listener, F_SETFL, ::fcntl(listener, F_GETFL) | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "could not prepare to accept connections: %s\n",
                 system_error_text(errno).c_str());
    return nullptr;
  }
  auto threads = std::make_shared<AcceptingThreads>(listener, std::move(stopped), std::move(admit));
  // A shared_ptr is needed before the first thread starts, because each thread keeps a copy to
  // keep the object alive.
  if (!start_thread(threads)) return nullptr;
  return threads;
}

void AcceptingThreads::stop() {
  const uint64_t one = 1;
  std::unique_lock lock(mutex_);
  stopping_ = true;
  // Stays readable: every thread that waits now or later sees it.
  (void)!::write(stopped_.get(), &one, sizeof one);
  // Threads counted as waiting may still accept and admit a connection; once the count is zero,
  // all of them have finished or have seen the stop.
  none_waiting_.wait(lock, [this] { return waiting_ == 0; });
}

size_t AcceptingThreads::waiting() const {
  const std::lock_guard lock(mutex_);
  return waiting_;
}

bool AcceptingThreads::start_thread(const std::shared_ptr<AcceptingThreads>& self) {
  try {
    std::thread([self] { run(self); }).detach();
    return true;
  } catch (const std::system_error& failure) {
    std::fprintf(stderr, "could not start a connection thread: %s\n", failure.what());
    return false;
  }
}

void AcceptingThreads::run(const std::shared_ptr<AcceptingThreads>& self) {
  UniqueFd poller;
  while (true) {
    {
      const std::lock_guard lock(self->mutex_);
      if (self->stopping_) return;
      // The count goes up before the stopping check is released, so stop() cannot return while
      // this thread is about to wait.
      ++self->waiting_;
    }
    // Made while counted as waiting: stop() waits for that, so the listener is still open.
    if (poller.get() < 0) poller = thread_poller(self->listener_, self->stopped_.get());
    UniqueFd socket = poller.get() < 0 ? UniqueFd() : self->next_connection(poller.get());
    const bool accepted = socket.get() >= 0;
    Work work;
    // The accepted socket is admitted while the thread is still counted, so stop() cannot return
    // before a connection accepted before the stop has been admitted.
    if (accepted) run_logged([&] { work = self->admit_(std::move(socket)); });
    bool start_another = false;
    {
      const std::lock_guard lock(self->mutex_);
      --self->waiting_;
      // Only the last waiting thread starts a replacement, so one thread stays ready to accept
      // while this one serves.
      start_another = accepted && self->waiting_ == 0 && !self->stopping_;
      if (self->waiting_ == 0) self->none_waiting_.notify_all();
    }
    // A stop, a poller failure or an epoll_wait failure ends the thread; its count has already
    // been dropped above.
    if (!accepted) return;
    if (start_another) (void)start_thread(self);
    if (work) run_logged(work);
  }
}

UniqueFd AcceptingThreads::next_connection(int poller) const {
  while (true) {
    epoll_event events[2];
    const int ready = ::epoll_wait(poller, events, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) {
      std::fprintf(stderr, "could not wait for connections: %s\n",
                   system_error_text(errno).c_str());
      return UniqueFd();
    }
    for (int i = 0; i < ready; ++i) {
      // A stop wins even when the listener is also ready in the same wakeup.
      if (events[i].data.fd == stopped_.get()) return UniqueFd();
    }
    UniqueFd socket(::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() >= 0) return socket;
    // Another thread took the connection, or its client gave up before it was taken.
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      continue;
    }
    std::fprintf(stderr, "could not accept connection: %s\n", system_error_text(errno).c_str());
  }
}

}  // namespace feruna
