/*
 * Reads one request from a ByteReader in two steps. receive_request_head collects reads until the
 * first CR LF CR LF, parses the head and keeps the bytes read past it; admit_request_head checks
 * Content-Length and cuts those bytes to the body's length, giving the RequestHead the body
 * readers need. The body then goes into memory (read_request_body), into a BodySink
 * (stream_request_body), or is read and dropped (skip_request_body); each starts from the early
 * bytes and reads only what remains. read_request does head and in-memory body together.
 */
#include "http/request_reader.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <string_view>

#include "base/huge_pages.h"
#include "base/result.h"
#include "base/system_error_text.h"
#include "http/request_head.h"

namespace feruna {

namespace {

constexpr std::string_view kHeadTerminator = "\r\n\r\n";

// A socket read time-out surfaces as EAGAIN, whose system text would hide that.
std::string read_failure_text(int error_number) {
  if (error_number == EAGAIN || error_number == EWOULDBLOCK) return "timed out reading request";
  return system_error_text(error_number);
}

struct CollectedHead {
  std::string buffer;  // the head, its terminator and whatever followed in the same reads
  size_t head_length = 0;
};

Result<CollectedHead, RequestReadError> collect_head(ByteReader& reader) {
  CollectedHead collected;
  char chunk[kRequestReadChunkBytes];
  while (true) {
    Result<size_t, SystemError> count = reader.read_some(chunk, sizeof chunk);
    // ETIMEDOUT ends the head with 408; any other failure, EINTR included, ends it as Io.
    if (!count && count.error().number == ETIMEDOUT) {
      return make_err(RequestReadError::timeout("timed out reading HTTP headers"));
    }
    if (!count) return make_err(RequestReadError::io(read_failure_text(count.error().number)));
    // End of stream before the terminator is a malformed request.
    if (*count == 0) {
      return make_err(RequestReadError::bad_request("connection closed before headers"));
    }
    collected.buffer.append(chunk, *count);
    // Checked before the search, so a terminator arriving in the read that crosses the
    // cap is not accepted.
    if (collected.buffer.size() > kMaxRequestHeadBytes) {
      return make_err(RequestReadError::too_large("HTTP headers are too large"));
    }
    const size_t end = collected.buffer.find(kHeadTerminator);
    if (end != std::string::npos) {
      // head_length is the terminator's offset, so the head excludes it and bytes from head_length
      // + 4 on are early body or a later request.
      collected.head_length = end;
      return collected;
    }
  }
}

// Fills buffer[0, length) completely, retrying interrupted reads.
Result<Unit, RequestReadError> read_exactly(ByteReader& reader, char* buffer, size_t length) {
  size_t filled = 0;
  while (filled < length) {
    Result<size_t, SystemError> count = reader.read_some(buffer + filled, length - filled);
    if (!count) {
      // Interrupted reads are retried; a time-out here is 408 and an early end of stream is Io.
      if (count.error().number == EINTR) continue;
      if (count.error().number == ETIMEDOUT) {
        return make_err(RequestReadError::timeout("timed out reading HTTP body"));
      }
      return make_err(RequestReadError::io(read_failure_text(count.error().number)));
    }
    if (*count == 0) {
      return make_err(RequestReadError::io("connection closed inside the HTTP body"));
    }
    filled += *count;
  }
  return Unit{};
}

// Reserving does not touch the memory, so a declared length costs nothing until its
// bytes arrive; the body grows by at most kBodyReadPieceBytes at a time and each piece is
// read straight into it.
Result<std::string, RequestReadError> read_body(ByteReader& reader, std::string early,
                                                uint64_t length) {
  std::string body = std::move(early);
  body.reserve(static_cast<size_t>(length));
  prefer_huge_pages(body.data(), body.capacity());
  // With length 10 and 3 early bytes, and a piece size of at least 7, one read of 7 fills the
  // rest; an early string already as long as the length reads nothing.
  while (body.size() < length) {
    const size_t filled = body.size();
    const size_t piece =
        static_cast<size_t>(std::min<uint64_t>(kBodyReadPieceBytes, length - filled));
    body.resize(filled + piece);
    FERUNA_RETURN_IF_ERROR(read_exactly(reader, body.data() + filled, piece));
  }
  return body;
}

}  // namespace

Result<ReceivedHead, RequestReadError> receive_request_head(ByteReader& reader) {
  FERUNA_TRY(CollectedHead collected, collect_head(reader));
  const std::string_view buffer = collected.buffer;
  FERUNA_TRY(HttpRequest request, parse_request_head(buffer.substr(0, collected.head_length)));
  // after_head may hold more than the body when the client sent more; admit_request_head trims it.
  return ReceivedHead{std::move(request),
                      std::string(buffer.substr(collected.head_length + kHeadTerminator.size()))};
}

Result<RequestHead, RequestReadError> admit_request_head(ReceivedHead head,
                                                         uint64_t max_body_bytes) {
  // A head without content-length gets length 0, so any bytes past it are all dropped.
  FERUNA_TRY(uint64_t length, request_body_length(head.request, max_body_bytes));
  // A pipelined second request beyond the body is dropped here.
  if (head.after_head.size() > length) head.after_head.resize(static_cast<size_t>(length));
  // Its early_body never exceeds body_length after the trim, which keeps the subtractions in the
  // body readers from wrapping.
  return RequestHead{std::move(head.request), length, std::move(head.after_head)};
}

Result<RequestHead, RequestReadError> read_request_head(ByteReader& reader,
                                                        uint64_t max_body_bytes) {
  FERUNA_TRY(ReceivedHead head, receive_request_head(reader));
  return admit_request_head(std::move(head), max_body_bytes);
}

Result<HttpRequest, RequestReadError> read_request_body(ByteReader& reader, RequestHead head) {
  FERUNA_TRY(std::string body, read_body(reader, std::move(head.early_body), head.body_length));
  head.request.body = std::move(body);
  return std::move(head.request);
}

Result<HttpRequest, RequestReadError> stream_request_body(ByteReader& reader, RequestHead head,
                                                          BodySink& sink) {
  // The early bytes reach the sink first so it gets the body in order; one buffer of at most one
  // piece's size is reused for every later read.
  if (!head.early_body.empty()) sink.take(head.early_body);
  uint64_t remaining = head.body_length - head.early_body.size();
  std::string piece(static_cast<size_t>(std::min<uint64_t>(kBodyReadPieceBytes, remaining)), '\0');
  while (remaining > 0) {
    const size_t length = static_cast<size_t>(std::min<uint64_t>(piece.size(), remaining));
    FERUNA_RETURN_IF_ERROR(read_exactly(reader, piece.data(), length));
    sink.take(std::string_view(piece).substr(0, length));
    remaining -= length;
  }
  return std::move(head.request);
}

Result<HttpRequest, RequestReadError> skip_request_body(ByteReader& reader, RequestHead head) {
  // The early bytes were read with the head already, so only the rest is read, in chunks, and
  // discarded; the request keeps an empty body.
  uint64_t remaining = head.body_length - head.early_body.size();
  char chunk[kRequestReadChunkBytes];
  while (remaining > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(sizeof chunk, remaining));
    FERUNA_RETURN_IF_ERROR(read_exactly(reader, chunk, piece));
    remaining -= piece;
  }
  return std::move(head.request);
}

Result<HttpRequest, RequestReadError> read_request(ByteReader& reader, uint64_t max_body_bytes) {
  FERUNA_TRY(RequestHead head, read_request_head(reader, max_body_bytes));
  return read_request_body(reader, std::move(head));
}

}  // namespace feruna
