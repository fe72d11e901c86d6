/*
 * Performs HTTPS requests against one instance while connecting only to addresses approved
 * beforehand. open normalises the URL, runs the settings' resolver, builds a CURLOPT_RESOLVE pin
 * list from the result and creates one libcurl easy handle, all kept in a heap-allocated
 * Connection owned by the movable InstanceClient. post_form and get_with_bearer build their
 * headers and call perform. perform rebuilds the endpoint URL, reconfigures the handle from
 * scratch and collects the body up to kMaxResponseBytes. The open-socket callback compares each
 * address libcurl wants to reach with the approved list.
 */
#include "sync_oauth/instance_client.h"

#include <curl/curl.h>
#include <sys/socket.h>

#include <mutex>
#include <optional>

#include "base/result.h"
#include "base/unicode_text.h"
#include "net/socket_ip_address.h"
#include "net/url.h"
#include "sync_oauth/curl_resolve_entries.h"
#include "sync_oauth/instance_url.h"

namespace feruna {
namespace {

constexpr const char* kUserAgent = "Feruna/0.1.11-rc.1";

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct BodySink {
  std::string data;
  bool overflow = false;
};

// Returning fewer bytes than given makes libcurl abort with a write error; the overflow flag lets
// perform report the size limit instead. Example: with 1,048,000 bytes kept, a 1,000-byte chunk
// would reach 1,049,000, past 1,048,576, and is refused.
size_t collect_body(char* bytes, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t length = size * count;
  if (sink->data.size() + length > kMaxResponseBytes) {
    sink->overflow = true;
    return 0;
  }
  sink->data.append(bytes, length);
  return length;
}

// Refuses to open a socket to any address but the approved ones, whatever libcurl resolved.
curl_socket_t open_approved_socket(void* approved, curlsocktype, curl_sockaddr* address) {
  // approved is the Connection's resolved.addresses, registered in configure; a socket address
  // that cannot be read as an IP address is refused like one not on the list.
  const auto& addresses = *static_cast<const std::vector<IpAddress>*>(approved);
  const std::optional<IpAddress> target =
      ip_address_from_socket(address->family, &address->addr, address->addrlen);
  if (!target || std::find(addresses.begin(), addresses.end(), *target) == addresses.end()) {
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

// The pinning list, or none when an entry could not be added (out of memory).
std::optional<Slist> pinned_addresses(const ResolvedInstance& resolved) {
  // curl_slist_append returns the list head, so only the first successful append supplies the
  // pointer the unique_ptr owns; when a later append fails, the part already built is freed as
  // list goes out of scope.
  Slist list;
  for (const std::string& entry : curl_resolve_entries(resolved)) {
    curl_slist* appended = curl_slist_append(list.get(), entry.c_str());
    if (appended == nullptr) return std::nullopt;
    if (!list) list.reset(appended);
  }
  return list;
}

Result<std::string, OAuthError> endpoint_url(std::string_view instance_url, std::string_view path) {
  auto parsed = parse_url(instance_url);
  if (!parsed) return make_err(OAuthError::invalid_instance_url(url_error_text(parsed.error())));
  Url& url = parsed.value();
  url.path.clear();
  // Expects a path starting with "/": "/oauth/token" gives "oauth" (start 1, slash 6) and "token"
  // (start 7, slash clamped to 12), and start 13 ends the loop.
  for (size_t start = 1; start <= path.size();) {
    const size_t slash = std::min(path.find('/', start), path.size());
    url.path.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  url.query.reset();
  url.fragment.reset();
  return url.href();
}

// Collects the first failure of a series of curl_easy_setopt calls.
class Options {
 public:
  explicit Options(CURL* handle) : handle_(handle) {}
  template <typename Value>
  Options& set(CURLoption option, Value value) {
    // After one call fails the later ones are skipped, so result names the first failure.
    if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
    return *this;
  }
  CURLcode result() const { return result_; }

 private:
  CURL* handle_;
  CURLcode result_ = CURLE_OK;
};

}  // namespace

// Kept on the heap so that &resolved.addresses and error_text, both handed to libcurl, stay at the
// same place when an InstanceClient is moved.
struct InstanceClient::Connection {
  Connection(CURL* handle, std::string instance_url, ResolvedInstance resolved, Slist pins,
             const InstanceClientSettings& settings)
      : handle(handle),
        instance_url(std::move(instance_url)),
        resolved(std::move(resolved)),
        ca_file(settings.ca_file),
        timeout(settings.timeout),
        pins(std::move(pins)) {}
  ~Connection() { curl_easy_cleanup(handle); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  Result<HttpAnswer, OAuthError> perform(std::string_view path, curl_slist* headers,
                                         const std::string* form);
  CURLcode configure(const std::string& url, curl_slist* headers, const std::string* form,
                     BodySink& sink);

  CURL* handle;
  std::string instance_url;
  ResolvedInstance resolved;
  std::string ca_file;
  std::chrono::milliseconds timeout;
  Slist pins;
  char error_text[CURL_ERROR_SIZE] = {};
};

CURLcode InstanceClient::Connection::configure(const std::string& url, curl_slist* headers,
                                               const std::string* form, BodySink& sink) {
  // The handle is reused for every request of a login, so reset drops the previous request's
  // options, such as its POST body, before all of them are set again. The error buffer is emptied
  // so a stale message is not reported.
  curl_easy_reset(handle);
  error_text[0] = '\0';
  Options options(handle);
  // An empty proxy string turns off every proxy, including one from the environment;
  // CURLOPT_RESOLVE makes libcurl use the pinned addresses instead of resolving the host again.
  options.set(CURLOPT_URL, url.c_str())
      .set(CURLOPT_PROTOCOLS_STR, "https")
      .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
      .set(CURLOPT_FOLLOWLOCATION, 0L)
      .set(CURLOPT_PROXY, "")
      .set(CURLOPT_NOSIGNAL, 1L)
      .set(CURLOPT_USERAGENT, kUserAgent)
      .set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()))
      .set(CURLOPT_SSL_VERIFYPEER, 1L)
      .set(CURLOPT_SSL_VERIFYHOST, 2L)
      .set(CURLOPT_RESOLVE, pins.get())
      .set(CURLOPT_OPENSOCKETFUNCTION, open_approved_socket)
      .set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(&resolved.addresses))
      .set(CURLOPT_ERRORBUFFER, error_text)
      .set(CURLOPT_WRITEFUNCTION, collect_body)
      .set(CURLOPT_WRITEDATA, static_cast<void*>(&sink))
      .set(CURLOPT_HTTPHEADER, headers);
  if (!ca_file.empty()) {
    // Without clearing the directory the system store would still be trusted.
    options.set(CURLOPT_CAINFO, ca_file.c_str()).set(CURLOPT_CAPATH, static_cast<char*>(nullptr));
  }
  if (form != nullptr) {
    options.set(CURLOPT_POSTFIELDSIZE, static_cast<long>(form->size()))
        .set(CURLOPT_POSTFIELDS, form->c_str());
  }
  return options.result();
}

Result<HttpAnswer, OAuthError> InstanceClient::Connection::perform(std::string_view path,
                                                                   curl_slist* headers,
                                                                   const std::string* form) {
  FERUNA_TRY(auto url, endpoint_url(instance_url, path));
  BodySink sink;
  // sink lives only for this call; WRITEDATA points at it until the next configure replaces the
  // pointer.
  const CURLcode configured = configure(url, headers, form, sink);
  if (configured != CURLE_OK) {
    return make_err(OAuthError::request_failed(curl_easy_strerror(configured)));
  }
  const CURLcode performed = curl_easy_perform(handle);
  // Checked before the transfer result because an overflow also makes curl_easy_perform fail.
  if (sink.overflow) {
    return make_err(OAuthError::request_failed("response body exceeds " +
                                               std::to_string(kMaxResponseBytes) + " bytes"));
  }
  if (performed != CURLE_OK) {
    const std::string reason = error_text[0] != '\0' ? error_text : curl_easy_strerror(performed);
    return make_err(OAuthError::request_failed(reason));
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return HttpAnswer{static_cast<uint16_t>(status), utf8_lossy(sink.data)};
}

InstanceClient::InstanceClient(std::unique_ptr<Connection> connection)
    : connection_(std::move(connection)) {}
InstanceClient::InstanceClient(InstanceClient&&) noexcept = default;
InstanceClient& InstanceClient::operator=(InstanceClient&&) noexcept = default;
InstanceClient::~InstanceClient() = default;

Result<InstanceClient, OAuthError> InstanceClient::open(std::string_view instance_url,
                                                        const InstanceClientSettings& settings) {
  static std::once_flag curl_ready;
  // curl_global_init must run once, before the first easy handle; call_once also covers concurrent
  // first calls.
  std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  FERUNA_TRY(auto normalized, normalize_instance_url(instance_url));
  FERUNA_TRY(auto resolved, settings.resolver(normalized));
  std::optional<Slist> pins = pinned_addresses(resolved);
  CURL* handle = curl_easy_init();
  // A failed pin list and a failed handle give the same error; curl_easy_cleanup does nothing with
  // a null handle.
  if (handle == nullptr || !pins) {
    curl_easy_cleanup(handle);
    return make_err(OAuthError::request_failed("could not create HTTPS client"));
  }
  return InstanceClient(std::make_unique<Connection>(
      handle, std::move(normalized), std::move(resolved), std::move(*pins), settings));
}

Result<HttpAnswer, OAuthError> InstanceClient::post_form(std::string_view path,
                                                         const FormPairs& form) {
  const std::string body = form_urlencode(form);
  Slist headers(curl_slist_append(nullptr, "Content-Type: application/x-www-form-urlencoded"));
  // An empty "Expect:" keeps libcurl from sending "Expect: 100-continue" and waiting for the
  // server before the body.
  if (headers) curl_slist_append(headers.get(), "Expect:");
  if (!headers) return make_err(OAuthError::request_failed("out of memory"));
  return connection_->perform(path, headers.get(), &body);
}

Result<HttpAnswer, OAuthError> InstanceClient::get_with_bearer(std::string_view path,
                                                               std::string_view token) {
  const std::string header = "Authorization: Bearer " + std::string(token);
  Slist headers(curl_slist_append(nullptr, header.c_str()));
  if (!headers) return make_err(OAuthError::request_failed("out of memory"));
  return connection_->perform(path, headers.get(), nullptr);
}

}  // namespace feruna
