/*
 * Wraps a page body in the shared HTML frame, writing the title twice, as the document title and
 * as the main heading, in one of two layouts.
 */
#include "web/html_page.h"

namespace feruna {

std::string html_page(PageLayout layout, std::string_view title, std::string_view content) {
  // Converted once, because the + chains need a std::string, and the copy serves both places.
  const std::string heading(title);
  if (layout == PageLayout::Compact) {
    return "<!doctype html>\n<html lang=\"en\">\n<head><meta charset=\"utf-8\"><title>" + heading +
           "</title></head>\n<body><main><h1>" + heading + "</h1>" + std::string(content) +
           "</main></body>\n</html>\n";
  }
  return "<!doctype html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
         heading + "</title>\n</head>\n<body>\n<main>\n<h1>" + heading + "</h1>\n" +
         std::string(content) + "</main>\n</body>\n</html>\n";
}

}  // namespace feruna
