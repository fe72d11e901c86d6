/*
 * Checks parse_url against the web-platform URL vectors, keeping only inputs with no base whose
 * leading scheme is_special_scheme accepts, and against fixed tables of international hosts, error
 * texts and parsed fields. load_vectors reads the JSON file under FERUNA_TESTDATA_DIR and turns a
 * missing or malformed file into a recorded failure plus an empty list. leading_scheme extracts
 * the scheme from raw input so the vectors can be filtered. For inputs listed in
 * kOlderUts46Deviations, the expected outcome of the vector is reversed.
 */
#include "net/url.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>

namespace feruna {
namespace {

using nlohmann::json;

// The test data follows UTS #46 as of Unicode 15.1, which ICU 72 (and Node 20's URL) predate:
// these punycode labels decode to code points, or to nothing, that the older tables refuse.
const std::set<std::string> kOlderUts46Deviations = {
    "http://a.b.c.xn--pokxncvks",
    "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks",
    "http://10.0.0.xn--pokxncvks",
    "http://10.0.0.XN--pokxncvks",
    "http://10.0.0.xN--pokxncvks",
    "file://xn--/p",
    "https://xn--/",
};

// The test vectors, or an empty list after recording a failure that names the file.
json load_vectors() {
  // FERUNA_TESTDATA_DIR must expand to a string literal, because it is joined to the relative path
  // by literal concatenation.
  const std::string path = FERUNA_TESTDATA_DIR "/wpt/urltestdata.json";
  std::ifstream file(path);
  if (!file) {
    ADD_FAILURE() << "cannot read the URL test data " << path;
    // With an empty array the vector test's loop runs zero times, and its checked-count
    // expectation then fails as well.
    return json::array();
  }
  std::stringstream text;
  text << file.rdbuf();
  json vectors = json::parse(text.str(), nullptr, false);
  // A discarded parse, a non-array and an empty array are all refused, so a truncated file cannot
  // pass by checking nothing.
  if (vectors.is_discarded() || !vectors.is_array() || vectors.empty()) {
    ADD_FAILURE() << "the URL test data " << path << " is not a JSON array of cases";
    return json::array();
  }
  return vectors;
}

// The scheme a browser would see, or "" when the input does not start with one.
std::string leading_scheme(const std::string& input) {
  std::string cleaned;
  for (const char c : input) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  // The set is NUL, the other C0 controls except tab, LF and CR, and space: 30 bytes. The explicit
  // length is needed because the literal begins with NUL, which would otherwise end the string at
  // once. If nothing else remains, pos is npos and the loop below is skipped.
  size_t pos =
      cleaned.find_first_not_of(std::string("\0\x01\x02\x03\x04\x05\x06\x07\x08\x0b\x0c"
                                            "\x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                                            "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f ",
                                            30));
  std::string scheme;
  for (; pos < cleaned.size(); ++pos) {
    const char c = cleaned[pos];
    if (c == ':') return scheme;
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') break;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "";
}

TEST(UrlParser, MatchesWebPlatformTestsForSpecialSchemesWithoutBase) {
  size_t checked = 0;
  for (const json& test : load_vectors()) {
    // Only object entries with a null base are checked; the rest are skipped and not counted.
    if (!test.is_object() || !test["base"].is_null()) continue;
    const std::string input = test["input"];
    if (!is_special_scheme(leading_scheme(input))) continue;
    ++checked;
    const auto parsed = parse_url(input);
    const bool should_fail = test.value("failure", false);
    // For a listed deviation the expectation is reversed: a vector marked as failure must parse,
    // and a vector with an href must not produce that href.
    const bool deviation = kOlderUts46Deviations.count(input) > 0;
    if (should_fail) {
      // Comparing booleans lets one line cover both directions: failure is required normally, and
      // success for a deviation.
      EXPECT_EQ(!parsed.ok(), !deviation) << "input: " << input;
      continue;
    }
    const bool same = parsed.ok() && parsed.value().href() == test["href"];
    EXPECT_EQ(same, !deviation) << "input: " << input << "\nexpected: " << test["href"]
                                << "\nactual: "
                                << (parsed.ok() ? parsed.value().href()
                                                : url_error_text(parsed.error()));
  }
  // If a change to the filters or to the data left few vectors qualifying, this keeps the test
  // from passing with little checked.
  EXPECT_GT(checked, 300u);
}

// UTS #46 as browsers run it: symbols and emoji pass, hyphen positions do not matter, the
// bidirectional rule holds (checks Node's URL leaves out, so they are not in its comparison).
TEST(UrlParser, InternationalHosts) {
  // An empty optional means the input must fail with InvalidDomainName specifically, not with just
  // any error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://\u2603.net", "xn--n3h.net"},
      {"https://\U0001F4A9.la", "xn--ls8h.la"},
      {"https://xn--ls8h.la", "xn--ls8h.la"},
      {"https://fa\u00DF.de", "xn--fa-hia.de"},
      {"https://-\u00FC-.example", "xn-----xka.example"},
      {"https://\u05D0\u05D1.il", "xn--4dbc.il"},
      {"https://a\u05D0.com", std::nullopt},
      {"https://\u0661.com", std::nullopt},
      {"https://a\u200Db.com", std::nullopt},
      {"https://xn--a.com", std::nullopt},
      // U+0338 composes with "<" and ">" into U+226E and U+226F, which the STD3 rules alone
      // refuse.
      {"https://\u226E.example", "xn--gdh.example"},
      {"https://<\u0338.example", "xn--gdh.example"},
      {"https://%3E%CC%B8.example", "xn--hdh.example"},
      // "xn--" + X + "-" decodes to X, which must pass like any label.
      {"https://XN--LS8H-.la", "xn--ls8h-.la"},
      {"https://xn--a-.\u05D0", "xn--a-.xn--4db"},
      {"https://xn--xn--a--.example", "xn--xn--a--.example"},
      {"https://xn--1-.\u05D0", std::nullopt},
      {"https://xn--.example", std::nullopt},
      {"https://xn--a-\uFFFD.example", std::nullopt},
      {"https://xn--a-\u0080.example", std::nullopt},
  };
  for (const auto& [input, host] : cases) {
    const auto parsed = parse_url(input);
    if (!host) {
      // The streamed message calls value(); it is built only when the assertion fails, that is,
      // when the input parsed.
      ASSERT_FALSE(parsed.ok()) << input << " -> " << parsed.value().href();
      EXPECT_EQ(parsed.error(), UrlError::InvalidDomainName) << input;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << input << ": " << url_error_text(parsed.error());
    EXPECT_EQ(parsed.value().host, host) << input;
  }
}

TEST(UrlParser, FailureTexts) {
  // Errors are matched through url_error_text, so these cases fix the wording shown to users as
  // well as the kind of error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://", "empty host"},
      {"https://user@/", "empty host"},
      {"https://:443", "empty host"},
      {"https://xn--a.com", "invalid international domain name"},
      {"https://example.com:65536", "invalid port number"},
      {"https://example.com:8x", "invalid port number"},
      {"https://1.2.3.256", "invalid IPv4 address"},
      {"https://0x7f.1.2.3.4", "invalid IPv4 address"},
      {"https://[::1", "invalid IPv6 address"},
      {"https://[1::2::3]", "invalid IPv6 address"},
      {"https://exa%25mple.com", "invalid domain character"},
      {"https://a<b", "invalid domain character"},
      {"https://\u00FC<b", "invalid domain character"},
      {"https://a\u200D<b", "invalid domain character"},
      {"https://<\u0334\u0338", "invalid domain character"},
      {"https://xn--a<-.example", "invalid domain character"},
      {"example.com", "relative URL without a base"},
      {"/path", "relative URL without a base"},
  };
  for (const auto& [input, text] : cases) {
    const auto parsed = parse_url(input);
    ASSERT_FALSE(parsed.ok()) << input;
    EXPECT_EQ(url_error_text(parsed.error()), text) << input;
  }
}

TEST(UrlParser, ExposesComponents) {
  // One input brings together surrounding spaces, an upper-case scheme, a non-ASCII host and dot
  // segments.
  const auto parsed = parse_url(" HTTPS://u:p@B\u00FCcher.Example:8443/a/./b/../c?x=1#frag ");
  ASSERT_TRUE(parsed.ok());
  const Url& url = parsed.value();
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.username, "u");
  EXPECT_EQ(url.password, "p");
  EXPECT_EQ(url.host, "xn--bcher-kva.example");
  EXPECT_EQ(url.port, 8443);
  // "/a/./b/../c" drops "." and removes b with "..", leaving "/a/c".
  EXPECT_EQ(url.serialized_path(), "/a/c");
  EXPECT_EQ(url.query, "x=1");
  EXPECT_EQ(url.fragment, "frag");
  EXPECT_EQ(url.href(), "https://u:p@xn--bcher-kva.example:8443/a/c?x=1#frag");
  // 443 is the https default, so the port is not kept and port is empty.
  EXPECT_EQ(parse_url("https://example.com:443/").value().port, std::nullopt);
  // A bare '?' leaves query as an empty string.
  EXPECT_EQ(parse_url("https://example.com/?").value().query, "");
}

}  // namespace
}  // namespace feruna
