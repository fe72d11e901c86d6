/*
 * perform builds one easy handle from a CurlRequest and points libcurl's body and header callbacks
 * at the fields of a local CurlAnswer. It then runs the transfer synchronously and frees the
 * handle and both lists before returning the answer. The callbacks run only inside
 * curl_easy_perform.
 */
#pragma once
// A small blocking HTTP client for tests that play the browser or the device: one request,
// no redirects followed, optional test CA and a pinned address for a made-up host name.

#include <curl/curl.h>

#include <map>
#include <string>
#include <vector>

namespace feruna::testing_support {

struct CurlAnswer {
  long status = 0;                             // 0 when the transfer failed
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string error;
};

struct CurlRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::string> headers;  // "Name: value"
  std::string body;
  std::string ca_file;       // empty: plain HTTP only
  std::string resolve;       // "host:port:address" or empty
  long timeout_seconds = 0;  // 0: wait as long as the transfer takes
};

// Returning the full byte count tells libcurl every byte was taken; any smaller value would abort
// the transfer.
inline size_t collect_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

// Called once per received header line. Lines without a colon, such as the status line and the
// closing blank line, are skipped, and a repeated name keeps its last value. Values lose leading
// spaces and the trailing CR LF, so "Content-Type: text/plain\r\n" is stored as content-type
// mapped to text/plain.
inline size_t collect_header(char* data, size_t size, size_t count, void* out) {
  const std::string line(data, size * count);
  const size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
  }
  return size * count;
}

inline CurlAnswer perform(const CurlRequest& request) {
  CurlAnswer answer;
  CURL* curl = curl_easy_init();
  // If no handle can be made, status stays 0 and error stays empty.
  if (curl == nullptr) return answer;
  curl_slist* headers = nullptr;
  for (const std::string& header : request.headers)
    headers = curl_slist_append(headers, header.c_str());
  curl_slist* resolve = nullptr;
  if (!request.resolve.empty()) resolve = curl_slist_append(resolve, request.resolve.c_str());
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "POST") {
    // Only POST sends request.body. libcurl reads it in place rather than copying it, so the
    // string must outlive the transfer, which it does within this call.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.body.size()));
  }
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve);
  // An empty proxy string keeps libcurl from using any proxy, including one named in the
  // environment.
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, request.timeout_seconds);
  if (!request.ca_file.empty()) {
    curl_easy_setopt(curl, CURLOPT_CAINFO, request.ca_file.c_str());
    // Clearing the CA directory leaves the given file as the only source of trusted roots.
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer.headers);
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    // The status is read only after a completed transfer. On failure it stays 0 and error holds
    // libcurl's message.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  } else {
    answer.error = curl_easy_strerror(code);
  }
  curl_slist_free_all(headers);
  curl_slist_free_all(resolve);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace feruna::testing_support
