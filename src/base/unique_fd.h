#pragma once
// UniqueFd: sole owner of one open file descriptor, closed when the owner goes away.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace feruna {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }

  // Gives the descriptor up to a new owner (fdopendir, for one) without closing it.
  int release() { return std::exchange(fd_, -1); }

  // Closes the descriptor now; returns 0 or the errno of close(2), which for a file that
  // was written can report a failed write-back.
  int close_now() {
    if (fd_ < 0) return 0;
    int fd = std::exchange(fd_, -1);
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  void reset() {
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

  int fd_ = -1;
};

}  // namespace feruna
