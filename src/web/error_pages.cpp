/*
 * Builds the browser flows' compact HTML error pages, one title per flow, with the message escaped
 * into a single paragraph.
 */
#include "web/error_pages.h"

#include <string>

#include "web/html_escape.h"
#include "web/html_page.h"

namespace feruna {

namespace {

HttpResponse error_page(ResponseStatus status, std::string_view title, std::string_view message) {
  // The message is passed through html_escape, so any markup characters in it are shown as text.
  return html_response(
      status, html_page(PageLayout::Compact, title, "<p>" + html_escape(message) + "</p>"));
}

}  // namespace

HttpResponse registration_error_page(ResponseStatus status, std::string_view message) {
  return error_page(status, "Feruna Sync Registration Error", message);
}

HttpResponse deletion_error_page(ResponseStatus status, std::string_view message) {
  return error_page(status, "Feruna Sync Account Deletion Error", message);
}

HttpResponse account_error_page(ResponseStatus status, std::string_view message) {
  return error_page(status, "Feruna Sync Account Error", message);
}

}  // namespace feruna
