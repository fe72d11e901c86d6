/*
 * Renders the registration and deletion error pages as one small HTML document with a fixed title
 * per page and the message escaped into a paragraph.
 */
#include "sync_http/error_pages.h"

#include <string>

#include "sync_http/html_escape.h"

namespace feruna {

namespace {

HttpResponse error_page(ResponseStatus status, std::string_view title, std::string_view message) {
  // The title goes unescaped into both title and h1; only the two fixed titles below are passed
  // in.
  const std::string heading(title);
  return html_response(status,
                       "<!doctype html>\n<html lang=\"en\">\n<head><meta "
                       "charset=\"utf-8\"><title>" +
                           heading + "</title></head>\n<body><main><h1>" + heading + "</h1><p>" +
                           html_escape(message) + "</p></main></body>\n</html>\n");
}

}  // namespace

HttpResponse registration_error_page(ResponseStatus status, std::string_view message) {
  return error_page(status, "Feruna Sync Registration Error", message);
}

HttpResponse deletion_error_page(ResponseStatus status, std::string_view message) {
  return error_page(status, "Feruna Sync Account Deletion Error", message);
}

}  // namespace feruna
