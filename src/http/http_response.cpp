/*
 * Maps each status to its code and phrase, builds the common typed responses, and writes a
 * response's head and in-memory body in wire form. Every typed constructor goes through
 * typed_response, so each starts with exactly the cache-control and content-type headers;
 * redirect_response then adds location. serialize_head takes its Content-Length from a streamed
 * body's length when one is given, otherwise from body_length(), which reads the file body's
 * length when one is set.
 */
#include "http/http_response.h"

namespace feruna {

int status_code(ResponseStatus status) {
  switch (status) {
    case ResponseStatus::Ok:
      return 200;
    case ResponseStatus::Created:
      return 201;
    case ResponseStatus::Accepted:
      return 202;
    case ResponseStatus::SeeOther:
      return 303;
    case ResponseStatus::BadRequest:
      return 400;
    case ResponseStatus::Unauthorized:
      return 401;
    case ResponseStatus::Forbidden:
      return 403;
    case ResponseStatus::NotFound:
      return 404;
    case ResponseStatus::MethodNotAllowed:
      return 405;
    case ResponseStatus::RequestTimeout:
      return 408;
    case ResponseStatus::Conflict:
      return 409;
    case ResponseStatus::PayloadTooLarge:
      return 413;
    case ResponseStatus::TooManyRequests:
      return 429;
    case ResponseStatus::BadGateway:
      return 502;
    case ResponseStatus::ServiceUnavailable:
      return 503;
    case ResponseStatus::InternalServerError:
      return 500;
  }
  // Reached only by a value that matches no enumerator, such as one cast from an integer.
  return 500;
}

std::string_view reason_phrase(ResponseStatus status) {
  switch (status) {
    case ResponseStatus::Ok:
      return "OK";
    case ResponseStatus::Created:
      return "Created";
    case ResponseStatus::Accepted:
      return "Accepted";
    case ResponseStatus::SeeOther:
      return "See Other";
    case ResponseStatus::BadRequest:
      return "Bad Request";
    case ResponseStatus::Unauthorized:
      return "Unauthorized";
    case ResponseStatus::Forbidden:
      return "Forbidden";
    case ResponseStatus::NotFound:
      return "Not Found";
    case ResponseStatus::MethodNotAllowed:
      return "Method Not Allowed";
    case ResponseStatus::RequestTimeout:
      return "Request Timeout";
    case ResponseStatus::Conflict:
      return "Conflict";
    case ResponseStatus::PayloadTooLarge:
      return "Payload Too Large";
    case ResponseStatus::TooManyRequests:
      return "Too Many Requests";
    case ResponseStatus::BadGateway:
      return "Bad Gateway";
    case ResponseStatus::ServiceUnavailable:
      return "Service Unavailable";
    case ResponseStatus::InternalServerError:
      return "Internal Server Error";
  }
  return "Internal Server Error";
}

void HttpResponse::set_header(std::string name, std::string value) {
  headers.insert_or_assign(std::move(name), std::move(value));
}

namespace {

HttpResponse typed_response(ResponseStatus status, std::string_view content_type,
                            std::string_view body) {
  HttpResponse response;
  response.status = status;
  // Assigning the whole map, rather than setting headers one by one, leaves these two as the only
  // headers.
  response.headers = {{"cache-control", "no-store"}, {"content-type", std::string(content_type)}};
  response.body = std::string(body);
  return response;
}

}  // namespace

bool HttpResponse::operator==(const HttpResponse& other) const {
  // log_reason is left out; file and streamed bodies compare by their shared pointers, so two
  // responses match only when they share the same file or producer.
  return status == other.status && headers == other.headers && body == other.body &&
         file_body == other.file_body && streamed_body == other.streamed_body;
}

HttpResponse text_response(ResponseStatus status, std::string_view message) {
  return typed_response(status, "text/plain; charset=utf-8", message);
}

HttpResponse json_response(ResponseStatus status, std::string_view json_text) {
  return typed_response(status, "application/json; charset=utf-8", json_text);
}

HttpResponse html_response(ResponseStatus status, std::string_view html_text) {
  return typed_response(status, "text/html; charset=utf-8", html_text);
}

HttpResponse redirect_response(std::string_view location) {
  HttpResponse response = text_response(ResponseStatus::SeeOther, "see other");
  response.set_header("location", std::string(location));
  return response;
}

std::string serialize(const HttpResponse& response) {
  // For a file body `body` is empty, so only the head comes out, with the file's length as
  // Content-Length.
  std::string out = serialize_head(response);
  out += response.body;
  return out;
}

std::string serialize_head(const HttpResponse& response, std::optional<uint64_t> body_length) {
  std::string out = "HTTP/1.1 " + std::to_string(status_code(response.status)) + " ";
  out += reason_phrase(response.status);
  out += "\r\nContent-Length: " + std::to_string(body_length.value_or(response.body_length()));
  out += "\r\nConnection: close\r\n";
  // The map iterates in byte order of the names, so text_response(NotFound, "no") gives the status
  // line "HTTP/1.1 404 Not Found", Content-Length 2, Connection close, then cache-control before
  // content-type, an empty line and "no".
  for (const auto& [name, value] : response.headers) {
    out += name + ": " + value + "\r\n";
  }
  out += "\r\n";
  return out;
}

}  // namespace feruna
