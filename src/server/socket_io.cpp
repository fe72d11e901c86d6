#include "server/socket_io.h"

#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <string>

namespace feruna {

Result<Unit, int> write_all(int socket, std::string_view bytes) {
  return write_all(socket, bytes, {});
}

Result<Unit, int> write_all(int socket, std::string_view head, std::string_view body,
                            uint64_t* body_sent) {
  const size_t body_size = body.size();
  // Reports progress however the loop ends.
  const auto report = [&] {
    if (body_sent != nullptr) *body_sent = body_size - body.size();
  };
  while (!head.empty() || !body.empty()) {
    iovec parts[2] = {{const_cast<char*>(head.data()), head.size()},
                      {const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = head.empty() ? parts + 1 : parts;
    message.msg_iovlen = head.empty() ? 1 : 2;
    const ssize_t count = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      report();
      return make_err(error);
    }
    size_t sent = static_cast<size_t>(count);
    const size_t from_head = std::min(sent, head.size());
    head.remove_prefix(from_head);
    body.remove_prefix(sent - from_head);
  }
  report();
  return Unit{};
}

namespace {

// sendfile has no MSG_NOSIGNAL, so SIGPIPE is blocked on this thread around it and one it
// raised is taken back before the mask is restored; a SIGPIPE pending before is left alone.
class SigpipeBlock {
 public:
  SigpipeBlock() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeBlock() {
    if (!was_pending_) {
      const timespec none{};
      while (sigtimedwait(&pipe_, nullptr, &none) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeBlock(const SigpipeBlock&) = delete;
  SigpipeBlock& operator=(const SigpipeBlock&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t previous_{};
  bool was_pending_ = false;
};

// A file up to this size is read and sent with its head in one call: a write, a sendfile
// and the signal mask around it cost more than the copy, and the client gets one segment.
constexpr uint64_t kCopiedFileBytes = 64 * 1024;

// write_all_with_file of a small file: the bytes read, and EIO (or the read's errno) after
// them when the file ends early, so the client sees what sendfile would have sent.
Result<Unit, int> write_all_with_small_file(int socket, std::string_view head, int file,
                                            size_t length, uint64_t* body_sent) {
  std::string body(length, '\0');
  size_t filled = 0;
  int failure = 0;
  while (filled < length && failure == 0) {
    const ssize_t count =
        ::pread(file, body.data() + filled, length - filled, static_cast<off_t>(filled));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) failure = count < 0 ? errno : EIO;
    if (count > 0) filled += static_cast<size_t>(count);
  }
  body.resize(filled);
  FERUNA_RETURN_IF_ERROR(write_all(socket, head, body, body_sent));
  if (failure != 0) return make_err(failure);
  return Unit{};
}

}  // namespace

Result<Unit, int> write_all_with_file(int socket, std::string_view head, int file, uint64_t length,
                                      uint64_t* body_sent) {
  if (length <= kCopiedFileBytes) {
    return write_all_with_small_file(socket, head, file, static_cast<size_t>(length), body_sent);
  }
  uint64_t sent = 0;
  const auto report = [&] {
    if (body_sent != nullptr) *body_sent = sent;
  };
  report();
  FERUNA_RETURN_IF_ERROR(write_all(socket, head));
  const SigpipeBlock block;
  off_t offset = 0;
  while (sent < length) {
    // Linux moves at most about 2 GiB per call.
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(length - sent, 1U << 30));
    const ssize_t count = ::sendfile(socket, file, &offset, chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      const int error = count < 0 ? errno : EIO;
      report();
      return make_err(error);
    }
    sent += static_cast<uint64_t>(count);
  }
  report();
  return Unit{};
}

namespace {

void set_timeout(int socket, int option, std::chrono::microseconds length) {
  timeval timeout{};
  timeout.tv_sec = static_cast<time_t>(length.count() / 1000000);
  timeout.tv_usec = static_cast<suseconds_t>(length.count() % 1000000);
  ::setsockopt(socket, SOL_SOCKET, option, &timeout, sizeof timeout);
}

}  // namespace

void set_read_timeout(int socket, int seconds) {
  set_timeout(socket, SO_RCVTIMEO, std::chrono::seconds(seconds));
}

void set_write_timeout(int socket, int seconds) {
  set_timeout(socket, SO_SNDTIMEO, std::chrono::seconds(seconds));
}

void set_read_timeout(int socket, std::chrono::microseconds timeout) {
  set_timeout(socket, SO_RCVTIMEO, timeout);
}

}  // namespace feruna
