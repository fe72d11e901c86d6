#pragma once
// HttpResponse: the one answer a handler returns, and its wire form.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace feruna {

// Every status the server can send; no other code is expressible.
enum class ResponseStatus {
  Ok,
  Created,
  Accepted,
  SeeOther,
  BadRequest,
  Unauthorized,
  Forbidden,
  NotFound,
  MethodNotAllowed,
  RequestTimeout,
  Conflict,
  PayloadTooLarge,
  TooManyRequests,
  BadGateway,
  ServiceUnavailable,
  InternalServerError,  // stays last: kResponseStatusCount follows it
};

// The number of statuses, for tables indexed by a status's enumerator value.
inline constexpr size_t kResponseStatusCount =
    static_cast<size_t>(ResponseStatus::InternalServerError) + 1;

// The numeric code, e.g. 404.
int status_code(ResponseStatus status);
// The reason phrase written on the status line, e.g. "Not Found".
std::string_view reason_phrase(ResponseStatus status);

// A body sent from an open file: its first `length` bytes, read by offset. Shared, so that
// responses stay copyable; the file closes with the last copy.
struct FileBody {
  std::shared_ptr<const UniqueFd> file;
  uint64_t length = 0;

  bool operator==(const FileBody&) const = default;
};

struct StreamedBody;

struct HttpResponse {
  ResponseStatus status = ResponseStatus::Ok;
  // Lower-case names, one value each; written in byte order of the names.
  std::map<std::string, std::string> headers;
  std::string body;
  // When set, the body comes from this file instead and `body` stays empty.
  std::optional<FileBody> file_body;
  // When set, the body is made while it is sent, and the head waits for its length; `body`
  // and `file_body` stay empty. Shared like a file body.
  std::shared_ptr<const StreamedBody> streamed_body;
  // Why the request failed, for the server's log; never sent. Set where a failure's
  // reason is more than the body says (a store failure's paths, a busy store's cause).
  std::string log_reason;

  // Inserts or replaces; the caller passes the name in lower case.
  void set_header(std::string name, std::string value);

  // The byte count of the body or the file body (a streamed body tells its own).
  uint64_t body_length() const { return file_body ? file_body->length : body.size(); }

  // Compares what is sent, not the log reason.
  bool operator==(const HttpResponse& other) const;
};

// Where a streamed body goes: the connection, which sends the head with the body's length
// first. Errors are the reason the body could not be sent, for the log.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  // Sends the head with `length` as its Content-Length; once, before any write.
  virtual Result<Unit, std::string> start(uint64_t length) = 0;
  // The next bytes of the body, after start and within its length.
  virtual Result<Unit, std::string> write(std::string_view bytes) = 0;
};

struct StreamedBody {
  // Starts the stream and writes the whole body. An error before start is answered with
  // `failed(error)` instead of the response; one after it, or a body short of its length,
  // cuts the connection, so that no client takes a part for the whole.
  std::function<Result<Unit, std::string>(BodyStream&)> produce;
  std::function<HttpResponse(const std::string&)> failed;
};

// Constructors start from the default header "cache-control: no-store" and add the
// content type: "text/plain; charset=utf-8", "application/json; charset=utf-8" or
// "text/html; charset=utf-8".
HttpResponse text_response(ResponseStatus status, std::string_view message);
HttpResponse json_response(ResponseStatus status, std::string_view json_text);
HttpResponse html_response(ResponseStatus status, std::string_view html_text);
// 303 with "location" set to the given URL and the text body "see other".
HttpResponse redirect_response(std::string_view location);

// The wire form: status line, "Content-Length", "Connection: close", the headers in
// name order, an empty line and the body; CR LF line ends. A file body is not included:
// the connection sends it from the file after the head.
std::string serialize(const HttpResponse& response);

// The wire form up to and including the empty line; the body follows it unchanged.
// `body_length` (a streamed body's) stands in for the response's own.
std::string serialize_head(const HttpResponse& response,
                           std::optional<uint64_t> body_length = std::nullopt);

}  // namespace feruna
