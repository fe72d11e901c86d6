// The parsers of user-typed text: URLs, instance addresses and accounts, form bodies and
// query strings.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "net/form_urlencoded.h"
#include "net/url.h"
#include "sync_oauth/instance_address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)feruna::parse_url(text);
  (void)feruna::parse_instance_or_account(text);
  (void)feruna::parse_urlencoded(text);
  return 0;
}
