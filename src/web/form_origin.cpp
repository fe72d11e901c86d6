/*
 * Decides whether a form post came from another site by comparing the browser's origin header with
 * the server's public origin. It turns that finding into a 403 on the flow's error page.
 */
#include "web/form_origin.h"

#include <optional>
#include <string>

#include "http/request_urls.h"

namespace feruna {
namespace {

// Lower case, without the scheme's default port, as browsers write the "origin" header.
std::string comparable_origin(std::string_view origin) {
  std::string text = ascii_lower(origin);
  const bool https = text.starts_with("https://");
  const std::string_view default_port = https ? ":443" : ":80";
  if ((https || text.starts_with("http://")) && text.ends_with(default_port)) {
    text.resize(text.size() - default_port.size());
  }
  return text;
}

}  // namespace

bool posted_from_another_site(const HttpRequest& request) {
  // A "cross-site" fetch-metadata header decides the case even when the origin header would match.
  if (request.header("sec-fetch-site") == "cross-site") return true;
  const std::optional<std::string> origin = request.header("origin");
  if (!origin) return false;
  const Result<std::string, std::string> own = public_origin(request);
  // Without a known public origin, any origin header counts as another site.
  return !own || comparable_origin(*origin) != comparable_origin(*own);
}

Result<Unit, HttpResponse> require_same_site_post(const HttpRequest& request,
                                                  ErrorPage error_page) {
  if (posted_from_another_site(request)) {
    return make_err(
        error_page(ResponseStatus::Forbidden, "sync form was submitted from another site"));
  }
  return Unit{};
}

}  // namespace feruna
