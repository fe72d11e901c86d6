#pragma once
// Requests as the request reader hands them to handlers, built from their parts.

#include <map>
#include <string>

#include "http/http_request.h"

namespace feruna::testing_support {

// Header names in lower case, as the reader stores them.
inline HttpRequest make_request(std::string method, std::string target,
                                std::map<std::string, std::string> headers = {},
                                std::string body = {}) {
  HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.headers = std::move(headers);
  request.body = std::move(body);
  return request;
}

}  // namespace feruna::testing_support
