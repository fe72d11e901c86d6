#pragma once
// Reads exactly one HTTP/1.1 request: the head up to the first empty line, then a body
// of Content-Length bytes, in two steps so that the caller can decide between them (and
// answer "Expect: 100-continue"). No keep-alive, no chunked coding.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "http/body_sink.h"
#include "http/byte_reader.h"
#include "http/http_request.h"
#include "http/request_read_error.h"

namespace feruna {

inline constexpr size_t kRequestReadChunkBytes = 4096;
inline constexpr size_t kMaxRequestHeadBytes = 65536;
// A body is read in pieces of at most this size, each as few reads as the socket allows.
inline constexpr size_t kBodyReadPieceBytes = size_t{1} << 20;

// A request whose head is read and parsed and whose body is still to come.
struct RequestHead {
  HttpRequest request;  // body still empty
  uint64_t body_length = 0;
  std::string early_body;  // body bytes that arrived with the head, at most body_length
};

// A parsed head whose body length is not checked yet.
struct ReceivedHead {
  HttpRequest request;     // body still empty
  std::string after_head;  // every byte that arrived after the head's terminator
};

// Reads and parses the head in reads of at most 4096 bytes. Failures: Io with the read's
// error (no retry), Timeout "timed out reading HTTP headers" when the reader reports
// ETIMEDOUT (its deadline passed), BadRequest "connection closed before headers", TooLarge
// "HTTP headers are too large" as soon as more than 65536 bytes arrived without the
// terminator being accepted, and the texts of parse_request_head.
Result<ReceivedHead, RequestReadError> receive_request_head(ByteReader& reader);

// Checks the body length with request_body_length and keeps at most that many of the
// bytes that followed the head. No body storage is reserved yet.
Result<RequestHead, RequestReadError> admit_request_head(ReceivedHead head,
                                                         uint64_t max_body_bytes);

// receive_request_head then admit_request_head.
Result<RequestHead, RequestReadError> read_request_head(ByteReader& reader,
                                                        uint64_t max_body_bytes);

// Reads the rest of the body into one allocation of its exact length whose memory is
// touched at most a piece (kBodyReadPieceBytes) ahead of the bytes that arrived. Interrupted
// reads are retried; ETIMEDOUT from the reader (its deadline passed) gives Timeout "timed out
// reading HTTP body"; other failures and an end of stream give Io. Bytes after the body are never
// read or kept.
Result<HttpRequest, RequestReadError> read_request_body(ByteReader& reader, RequestHead head);

// Reads the rest of the body as read_request_body does, with the same failures, and hands it
// to `sink` in order (the bytes that came with the head first), at most a piece at a time
// through one buffer of kBodyReadPieceBytes: the request comes back with an empty body.
Result<HttpRequest, RequestReadError> stream_request_body(ByteReader& reader, RequestHead head,
                                                          BodySink& sink);

// Reads the rest of the body as read_request_body does, with the same failures, but keeps
// none of it: the request comes back with an empty body, for handlers that never read one.
Result<HttpRequest, RequestReadError> skip_request_body(ByteReader& reader, RequestHead head);

// read_request_head then read_request_body. Sets no time-outs.
Result<HttpRequest, RequestReadError> read_request(ByteReader& reader, uint64_t max_body_bytes);

}  // namespace feruna
