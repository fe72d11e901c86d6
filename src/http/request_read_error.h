#pragma once
// RequestReadError: why one request could not be read, and the answer it gets.

#include <string>

#include "http/http_response.h"

namespace feruna {

class RequestReadError {
 public:
  enum class Kind {
    BadRequest,  // malformed head or Content-Length: 400
    TooLarge,    // head or body over its limit: 413
    Io,          // read failure, time-out or end of stream inside the body: 400
    Timeout,     // the head did not arrive before its deadline: 408
  };

  static RequestReadError bad_request(std::string message);
  static RequestReadError too_large(std::string message);
  // `error_text` describes the system or stream error.
  static RequestReadError io(std::string error_text);
  static RequestReadError timeout(std::string message);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }

  bool operator==(const RequestReadError&) const = default;

 private:
  RequestReadError(Kind kind, std::string message) : kind_(kind), message_(std::move(message)) {}

  Kind kind_;
  std::string message_;
};

// 400 for BadRequest and Io, 413 for TooLarge, 408 for Timeout; a text response with the message as
// body.
HttpResponse read_error_response(const RequestReadError& error);

}  // namespace feruna
