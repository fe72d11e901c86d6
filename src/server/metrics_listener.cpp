/*
 * Serves the metrics port on one detached thread. start_metrics_listener moves the socket into a
 * shared pointer that the thread keeps, serve_metrics accepts connections one after another, and
 * serve_metrics_connection reads one request head under a deadline, answers through metrics_answer
 * and writes the reply. Because connections are handled in turn, a slow client delays the next
 * scrape.
 */
#include "server/metrics_listener.h"

#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>

#include "base/system_error_text.h"
#include "http/request_reader.h"
#include "server/deadline_reader.h"
#include "server/metrics_page.h"
#include "server/socket_io.h"
#include "sync/sync_service.h"

namespace feruna {

namespace {

std::string current_page(const MetricsListenerSources& sources) {
  // A failed count leaves counts empty, so the page leaves out the count gauges instead of the
  // scrape failing.
  Result<StoreCounts, SyncServiceError> counts = store_counts(*sources.state);
  return metrics_page({sources.accounting->metrics(), sync_metrics(), login_outcomes(),
                       request_load(*sources.permits, *sources.budget), read_process_stats(),
                       counts ? std::optional<StoreCounts>(*counts) : std::nullopt});
}

void serve_metrics_connection(int socket, const MetricsListenerSources& sources) {
  set_write_timeout(socket, kMetricsTimeoutSeconds);
  // The reader has both a total deadline and a per-read wait of kMetricsTimeoutSeconds, and the
  // write timeout above bounds each send.
  DeadlineReader reader(socket,
                        deadline_after(DeadlineReader::Clock::now(), kMetricsTimeoutSeconds),
                        std::chrono::seconds(kMetricsTimeoutSeconds));
  const Result<RequestHead, RequestReadError> head = read_request_head(reader, 0);
  const HttpResponse response =
      head ? metrics_answer(head->request, [&] { return current_page(sources); })
           : read_error_response(head.error());
  if (auto written = write_all(socket, serialize(response)); !written) {
    std::fprintf(stderr, "could not write metrics response: %s\n",
                 system_error_text(written.error()).c_str());
  }
}

[[noreturn]] void serve_metrics(const UniqueFd& listener, const MetricsListenerSources& sources) {
  while (true) {
    const UniqueFd socket(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (socket.get() < 0) {
      std::fprintf(stderr, "could not accept metrics connection: %s\n",
                   system_error_text(errno).c_str());
      // An accept failure is logged, and the loop tries again at once; the thread never returns.
      continue;
    }
    serve_metrics_connection(socket.get(), sources);
  }
}

}  // namespace

bool start_metrics_listener(UniqueFd listener, MetricsListenerSources sources) {
  // The thread's lambda holds a copy of this pointer, so the listening socket lives as long as the
  // detached thread.
  auto shared_listener = std::make_shared<UniqueFd>(std::move(listener));
  try {
    std::thread([shared_listener, sources = std::move(sources)] {
      serve_metrics(*shared_listener, sources);
    }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace feruna
