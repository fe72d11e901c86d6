#include "server/metrics_page.h"

#include <string_view>

#include "base/build_info.h"

namespace feruna {

std::string metrics_page(const RequestMetrics& requests, const SyncMetrics& store,
                         const std::optional<StoreCounts>& counts) {
  PrometheusText out;
  out.family("feruna_sync_build_info", "gauge",
             "Always 1; the labels name the release and the commit this server was built from.");
  out.sample("feruna_sync_build_info",
             {{"version", build_version()}, {"revision", build_revision()}}, 1);
  requests.render(out);
  store.render(out);
  if (counts) {
    out.family("feruna_sync_decks", "gauge", "Decks stored, read from the store at scrape time.");
    out.sample("feruna_sync_decks", {}, counts->decks);
    out.family("feruna_sync_sessions", "gauge",
               "Signed-in sessions, read from the store at scrape time.");
    out.sample("feruna_sync_sessions", {}, counts->sessions);
  }
  return out.text();
}

HttpResponse metrics_answer(const HttpRequest& request, const std::function<std::string()>& page) {
  const std::string_view target = request.target;
  if (request.method != "GET" || target.substr(0, target.find('?')) != "/metrics") {
    return text_response(ResponseStatus::NotFound, "not found");
  }
  HttpResponse response = text_response(ResponseStatus::Ok, page());
  response.set_header("content-type", std::string(kPrometheusContentType));
  return response;
}

}  // namespace feruna
