#pragma once
// The busy answer of a server that has no room for another request right now.

#include "http/http_response.h"

namespace feruna {

// 503 "sync web server is temporarily busy; too many requests are already in progress"
// with "retry-after: 15".
HttpResponse request_limit_busy_response();

// 503 "sync web server is temporarily busy; other uploads are using the buffered request body
// budget" with "retry-after: 15": the body does not fit beside those being received.
HttpResponse body_budget_busy_response();

}  // namespace feruna
