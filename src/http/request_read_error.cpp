/*
 * Builds each kind of read error through its named factory and turns any of them into a text
 * response whose body is the error's message.
 */
#include "http/request_read_error.h"

namespace feruna {

RequestReadError RequestReadError::bad_request(std::string message) {
  return RequestReadError(Kind::BadRequest, std::move(message));
}

RequestReadError RequestReadError::too_large(std::string message) {
  return RequestReadError(Kind::TooLarge, std::move(message));
}

RequestReadError RequestReadError::io(std::string error_text) {
  return RequestReadError(Kind::Io, std::move(error_text));
}

RequestReadError RequestReadError::timeout(std::string message) {
  return RequestReadError(Kind::Timeout, std::move(message));
}

HttpResponse read_error_response(const RequestReadError& error) {
  switch (error.kind()) {
    case RequestReadError::Kind::BadRequest:
    // Read failures are answered like malformed requests, with 400 and the system or stream text.
    case RequestReadError::Kind::Io:
      return text_response(ResponseStatus::BadRequest, error.message());
    case RequestReadError::Kind::TooLarge:
      return text_response(ResponseStatus::PayloadTooLarge, error.message());
    case RequestReadError::Kind::Timeout:
      return text_response(ResponseStatus::RequestTimeout, error.message());
  }
  // Reached only by a kind value outside the enumerators.
  return text_response(ResponseStatus::BadRequest, error.message());
}

}  // namespace feruna
