/*
 * Renders the Prometheus text page from a MetricsSources snapshot and answers the metrics
 * listener's requests. metrics_page writes the families in a fixed order: build info, process,
 * request counts and durations, load, store, logins, then deck counts. The process and count
 * sections are skipped when their optional value is absent. metrics_answer calls the page builder
 * only once the method and path match.
 */
#include "server/metrics_page.h"

#include <string_view>

#include "base/build_info.h"

namespace feruna {

namespace {

// Emits the family's declaration right before its single unlabelled sample, so each helper call
// yields a complete gauge.
void gauge(PrometheusText& out, std::string_view name, std::string_view help, uint64_t value) {
  out.family(name, "gauge", help);
  out.sample(name, {}, value);
}

void render_process(PrometheusText& out, const ProcessStats& process) {
  gauge(out, "process_resident_memory_bytes", "Resident memory size in bytes.",
        process.resident_memory_bytes);
  gauge(out, "process_virtual_memory_bytes", "Virtual memory size in bytes.",
        process.virtual_memory_bytes);
  gauge(out, "process_open_fds", "Number of open file descriptors.", process.open_fds);
  gauge(out, "process_max_fds", "Maximum number of open file descriptors.", process.max_fds);
  out.family("process_start_time_seconds", "gauge",
             "Start time of the process since the Unix epoch in seconds.");
  // The start time and CPU time are held in microseconds and go through seconds_sample instead of
  // the integer gauge helper.
  out.seconds_sample("process_start_time_seconds", {}, process.start_time_microseconds);
  out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time in seconds.");
  out.seconds_sample("process_cpu_seconds_total", {}, process.cpu_microseconds);
}

void render_load(PrometheusText& out, const RequestLoad& load) {
  // Each load gauge is written beside its limit, so a scraper can divide one by the other.
  gauge(out, "feruna_sync_requests_in_flight",
        "Connections being served by this server; at the limit, new ones are answered busy.",
        load.in_flight);
  gauge(out, "feruna_sync_requests_in_flight_limit",
        "FERUNA_SYNC_MAX_CONCURRENT_REQUESTS of this server.", load.max_in_flight);
  gauge(out, "feruna_sync_buffered_body_bytes",
        "Upload body bytes this server has reserved memory for; an upload that does not fit "
        "beside them is answered busy.",
        load.body_bytes_reserved);
  gauge(out, "feruna_sync_buffered_body_bytes_limit",
        "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES of this server.", load.max_body_bytes);
}

// Every server sharing a store reports the same values, so they are not to be summed.
void render_counts(PrometheusText& out, const StoreCounts& counts) {
  gauge(out, "feruna_sync_decks",
        "Decks stored in the whole deployment, read from the store at scrape time; servers "
        "sharing a store report the same value (aggregate with max, not sum).",
        counts.decks);
  gauge(out, "feruna_sync_sessions",
        "Signed-in sessions of the whole deployment, read from the store at scrape time; "
        "servers sharing a store report the same value (aggregate with max, not sum).",
        counts.sessions);
  gauge(out, "feruna_sync_stored_bytes",
        "Bytes of the bundles kept for every deck of the whole deployment, as quotas count "
        "them; servers sharing a store report the same value (aggregate with max, not sum).",
        counts.stored_bytes);
}

}  // namespace

std::string metrics_page(const MetricsSources& sources) {
  PrometheusText out;
  out.family("feruna_sync_build_info", "gauge",
             "Always 1; the labels name the release and the commit this server was built from.");
  // The build info sample is always 1 and comes first, whatever else is missing from the sources.
  out.sample("feruna_sync_build_info",
             {{"version", build_version()}, {"revision", build_revision()}}, 1);
  if (sources.process) render_process(out, *sources.process);
  sources.requests.render(out);
  sources.requests.render_durations(out);
  render_load(out, sources.load);
  sources.store.render(out);
  sources.logins.render(out);
  if (sources.counts) render_counts(out, *sources.counts);
  return out.text();
}

HttpResponse metrics_answer(const HttpRequest& request, const std::function<std::string()>& page) {
  const std::string_view target = request.target;
  // The path is compared up to the first '?', so "/metrics?x=1" matches, while "/metrics/" and a
  // HEAD request get 404. With no '?', find's npos keeps the whole target.
  if (request.method != "GET" || target.substr(0, target.find('?')) != "/metrics") {
    return text_response(ResponseStatus::NotFound, "not found");
  }
  // page() runs only here, after the match has succeeded.
  HttpResponse response = text_response(ResponseStatus::Ok, page());
  // Replaces the content type that text_response gave with the Prometheus one.
  response.set_header("content-type", std::string(kPrometheusContentType));
  return response;
}

}  // namespace feruna
