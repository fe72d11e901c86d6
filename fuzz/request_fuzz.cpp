// Whole requests as a client could send them: read from the bytes, routed to the handlers
// over a memory store, and answered in wire form. "@T@" in the input stands for the bearer
// token of a session made at start, so that the signed-in handlers are reached too. Login
// starts reach no instance: the resolver refuses every address.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "http/byte_reader.h"
#include "http/http_response.h"
#include "http/request_reader.h"
#include "server/client_address.h"
#include "server/route_table.h"
#include "sync/account_service.h"
#include "sync/memory/memory_store.h"
#include "sync_oauth/mastodon_oauth_provider.h"

namespace {

class BytesReader final : public feruna::ByteReader {
 public:
  explicit BytesReader(std::string_view bytes) : bytes_(bytes) {}
  feruna::Result<size_t, feruna::SystemError> read_some(char* buffer, size_t capacity) override {
    const size_t count = std::min(capacity, bytes_.size());
    std::copy_n(bytes_.data(), count, buffer);
    bytes_.remove_prefix(count);
    return count;
  }

 private:
  std::string_view bytes_;
};

struct Server {
  feruna::SyncState* state;
  std::string token;
};

const Server& server() {
  static const Server made = [] {
    feruna::MastodonOAuthOptions options;
    options.resolver =
        [](std::string_view) -> feruna::Result<feruna::ResolvedInstance, feruna::OAuthError> {
      return feruna::make_err(feruna::OAuthError::request_failed("no network while fuzzing"));
    };
    feruna::SyncLimits limits;
    limits.max_bundle_bytes = 1 << 20;
    feruna::PrivacyNoticeConfig privacy;
    privacy.service_mode = feruna::ServiceMode::Domestic;
    auto* state =
        new feruna::SyncState(std::make_unique<feruna::MemorySyncStore>(), limits, privacy,
                              std::make_shared<feruna::MastodonOAuthProvider>(options));
    auto session = feruna::create_session(*state, "acct:fuzz@example.org", std::nullopt);
    return Server{state, session ? session->bearer_token : std::string()};
  }();
  return made;
}

std::string with_token(std::string_view input, const std::string& token) {
  std::string out;
  for (size_t at; (at = input.find("@T@")) != std::string_view::npos;) {
    out.append(input.substr(0, at)).append(token);
    input.remove_prefix(at + 3);
  }
  return out.append(input);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes =
      with_token(std::string_view(reinterpret_cast<const char*>(data), size), server().token);
  BytesReader reader(bytes);
  auto request = feruna::read_request(reader, 1 << 21);
  if (!request) return 0;
  feruna::set_client_address(*request, std::nullopt, feruna::ClientAddressTrust{});
  const feruna::HttpResponse response = feruna::route(*server().state, std::move(*request));
  (void)feruna::serialize(response);
  return 0;
}
