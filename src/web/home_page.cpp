/*
 * Renders the server's landing page, a fixed HTML body that names the storage backend. It links to
 * the privacy notice, account deletion, the health endpoint and the project wiki.
 */
#include "web/home_page.h"

#include "http/request_urls.h"
#include "web/html_escape.h"
#include "web/html_page.h"

namespace feruna {

std::string home_page_html(const HttpRequest& request, std::string_view storage) {
  // Each link is resolved by script_path for this request and HTML-escaped before it goes into an
  // href attribute.
  const auto link = [&](std::string_view path) { return html_escape(script_path(request, path)); };
  return html_page(
      PageLayout::Lines, "Feruna Sync Server",
      "<p>This is a "
      "Feruna sync server. Configure Feruna to use this page's URL as the sync server "
      "URL.</p>\n<section aria-labelledby=\"server-links-heading\">\n<h2 "
      "id=\"server-links-heading\">Server links</h2>\n<ul>\n<li><strong>Status:</strong> "
      "running.</li>\n<li><strong>Storage backend:</strong> " +
          std::string(storage) + "</li>\n<li><a href=\"" + link("/privacy") +
          "\">Read this server's privacy notice</a>.</li>\n<li><a href=\"" +
          link("/auth/fedi/delete") +
          "\">Delete your Feruna sync account data</a>.</li>\n<li><a href=\"" +
          link("/api/v1/health") + "\">Check the API health endpoint</a>.</li>\n<li><a href=\"" +
          std::string(kProjectWikiUrl) +
          "\">Visit the Feruna project wiki</a> for project information, documentation, and "
          "downloads.</li>\n</ul>\n</section>\n");
}

HandlerAnswer home_page(SyncState& state, HttpRequest request, const RouteParams&) {
  // Always answers 200, whatever the request carries, with the current store's name as the backend
  // shown.
  return html_response(ResponseStatus::Ok, home_page_html(request, state.store_name()));
}

}  // namespace feruna
