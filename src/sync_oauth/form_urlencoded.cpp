/*
 * Serialises name-value pairs as a form body in their given order, encoding each byte on its own
 * through the form-urlencoded percent-encode set.
 */
#include "sync_oauth/form_urlencoded.h"

#include <string_view>

#include "sync_oauth/url_percent_encode.h"

namespace feruna {
namespace {

void append_form_encoded(std::string& out, std::string_view text) {
  for (const char c : text) {
    if (c == ' ') {
      out += '+';
    } else {
      // One byte at a time, so a two-byte UTF-8 character becomes two %XX groups.
      append_percent_encoded(out, std::string_view(&c, 1), PercentEncodeSet::FormUrlencoded);
    }
  }
}

}  // namespace

std::string form_urlencode(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace feruna
