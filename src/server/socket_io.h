#pragma once
// The thin layer between a connected socket and the pure request and response code.

#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace feruna {

// Writes all bytes, retrying interrupted and partial writes, never raising SIGPIPE.
// Returns the errno of the failed call ("timed out" surfaces as EAGAIN).
Result<Unit, int> write_all(int socket, std::string_view bytes);

// write_all of `head` then `body`, handed to the kernel together, so a large body is sent
// without first being copied behind its head. When `body_sent` is given it receives the
// body bytes the kernel took, also when a write fails.
Result<Unit, int> write_all(int socket, std::string_view head, std::string_view body,
                            uint64_t* body_sent = nullptr);

// write_all of `head`, then the first `length` bytes of the regular file `file` sent with
// sendfile, never copied through this process and never raising SIGPIPE; a file of at most
// 64 KiB is read instead and goes out with the head in one call. `body_sent` as above
// counts the file's bytes. A file that ends early fails with EIO.
Result<Unit, int> write_all_with_file(int socket, std::string_view head, int file, uint64_t length,
                                      uint64_t* body_sent = nullptr);

// Per-call time-outs in seconds; failures are ignored, as the connection still works.
void set_read_timeout(int socket, int seconds);
void set_write_timeout(int socket, int seconds);
// The read time-out at microsecond precision; must be positive (zero would mean no time-out).
void set_read_timeout(int socket, std::chrono::microseconds timeout);

}  // namespace feruna
