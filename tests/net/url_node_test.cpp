// Differential test: our parser against Node's URL on generated hosts. Skipped without node.

#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "net/url.h"
#include "support/temp_dir.h"

namespace feruna {
namespace {

using nlohmann::json;

// Host spellings chosen to reach every branch of host parsing, including international
// names that UTS #46 accepts and IDNA2008 refuses (symbols, emoji, hyphen positions, joiners,
// bidirectional labels).
const std::vector<std::string> kHosts = {
    "example.com",
    "Example.COM",
    "example.com.",
    "EXAMPLE.com..",
    "a..b",
    "exa_mple.com",
    "-lead.example",
    "trail-.example",
    "ab--cd.example",
    "sub.localhost",
    "xn--bcher-kva.de",
    "XN--BCHER-KVA.de",
    "b\u00FCcher.de",
    "B\u00DCCHER.DE",
    "stra\u00DFe.de",
    "\u043F\u0440\u0438\u043C\u0435\u0440.\u0440\u0444",
    "\u4F8B\u3048.\u30C6\u30B9\u30C8",
    "\uFF41\uFF42\uFF43\uFF0E\uFF43\uFF4F\uFF4D",
    "x\u00ADy.com",
    "\uFB01.com",
    "b%C3%BCcher.de",
    "%41%42c.com",
    "ex%2Eample.com",
    "\u2603.net",
    "\U0001F4A9.la",
    "xn--ls8h.la",
    "XN--N3H.net",
    "\u1E9E.de",
    "fa\u00DF.de",
    "\u03C2.gr",
    "a\u200Db.com",
    "\u0915\u094D\u200D\u0937.in",
    "\u05D0\u05D1.il",
    "\u05D0a.il",
    "xn--a.com",
    "xn--ab--c.com",
    "-\u00FC-.example",
    "\u00FC--x.example",
    "xn--nxasmq6b.example",
    "\u2488.com",
    "\u3002.com",
    "a\u3002b.com",
    "a%zzb.com",
    "a%00b.com",
    "a b.com",
    "a<b.com",
    "a^b.com",
    "a|b.com",
    "\u226E.example",
    "a\u226Fb.example",
    "\u2260\u226E\u226F.example",
    "<\u0338.example",
    "a>\u0338.example",
    "<\u0338\u0300.example",
    "<\u0334\u0338.example",
    "<\u0300\u0338.example",
    "xn--a-.example",
    "XN--LS8H-.la",
    "xn--bcher-kva-.de",
    "xn--xn--a--.example",
    "xn--a-.xn--ls8h.la",
    "xn--a<-.example",
    "xn--.example",
    "xn---.example",
    "xn----.example",
    "%3C%CC%B8.example",
    "\u00FC.<\u00AD\u0338.example",
    "127.0.0.1",
    "2130706433",
    "0x7f.1",
    "0X7F.0.0.1",
    "017700000001",
    "0177.0.0.1",
    "1.2.3",
    "1.2",
    "0x",
    "0x.0x.0",
    "256.1.1.1",
    "1.2.3.4.5",
    "1.2.3.4.",
    "1.2.3.4..",
    "4294967295",
    "4294967296",
    "0xffffffff",
    "09.1.1.1",
    "1.0x100.1",
    "foo.09",
    "foo.0x1g",
    "foo.1",
    "[::1]",
    "[::FFFF:10.0.0.1]",
    "[1:2:3:4:5:6:7:8]",
    "[1::]",
    "[::1.2.3.4]",
    "[1:0:0:2::3:0]",
    "[0:0:0:0:0:0:0:0]",
    "[1:0:0:0:1:0:0:0]",
    "[::1:2::]",
    "[1:2:3:4:5:6:7:8:9]",
    "[fe80::1%25eth0]",
    "[::1",
    "[12345::]",
    "[::1.2.3]",
    "[::01.2.3.4]",
    "[0:0::0:0:1]",
};

// Each host is tried behind every prefix and before every suffix, 4 × 5 = 20 inputs per host; the
// prefixes vary the scheme, its case and the userinfo.
const std::vector<std::string> kPrefixes = {"https://", "HTTPS://", "wss://", "http://u:p@"};
// The suffixes give no port, port 8443 with a path, port 443, 0443 followed by dot segments, a
// query and a fragment, and 99999, which is beyond the 16-bit port range.
const std::vector<std::string> kSuffixes = {"", ":8443/", ":443", ":0443/x/../y?q#f", ":99999"};

// system() returns 0 only when the shell ran the command and node exited with status 0; the output
// is thrown away.
bool node_available() { return system("node --version >/dev/null 2>&1") == 0; }

// Runs Node's URL over the inputs; each answer is the href or null for a failure.
json node_hrefs(const json& inputs) {
  testing_support::TempDir dir;
  const auto input_file = dir.path() / "inputs.json";
  const auto script_file = dir.path() / "parse.js";
  // The temporary stream is destroyed, and so closed, when this statement ends, so the whole file
  // is written before node reads it.
  std::ofstream(input_file) << inputs.dump();
  // The script prints one JSON array with one entry per input, in input order, so answers pair
  // with inputs by index.
  std::ofstream(script_file)
      << "const inputs = JSON.parse(require('fs').readFileSync(process.argv[2], 'utf8'));\n"
         "console.log(JSON.stringify(inputs.map((s) => {\n"
         "  try { return new URL(s).href; } catch (e) { return null; }\n"
         "})));\n";
  const std::string command = "node " + script_file.string() + " " + input_file.string();
  FILE* pipe = popen(command.c_str(), "r");
  // A null json is not an array, so the caller's size assertion fails instead of comparing
  // anything.
  if (pipe == nullptr) return json();
  std::string output;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
  pclose(pipe);
  // With exceptions off, unparsable output gives a discarded value, which is not an array and so
  // also fails the caller's check.
  return json::parse(output, nullptr, false);
}

TEST(UrlParserAgainstNode, SameHrefForGeneratedHosts) {
  if (!node_available()) GTEST_SKIP() << "node is not installed";
  json inputs = json::array();
  // The order is prefix, then host, then suffix; expected[i] pairs with inputs[i] only because
  // node is given this same array.
  for (const auto& prefix : kPrefixes) {
    for (const auto& host : kHosts) {
      for (const auto& suffix : kSuffixes) inputs.push_back(prefix + host + suffix);
    }
  }
  const json expected = node_hrefs(inputs);
  // This must be an ASSERT: the loop below indexes expected by input position, so it must not run
  // when node's answer is missing or has a different length.
  ASSERT_TRUE(expected.is_array() && expected.size() == inputs.size());
  for (size_t i = 0; i < inputs.size(); ++i) {
    const auto parsed = parse_url(inputs[i].get<std::string>());
    // A parse failure becomes null, the same value node's script gives for a thrown error, so the
    // two must agree on failures as well as on hrefs.
    const json ours = parsed.ok() ? json(parsed.value().href()) : json(nullptr);
    EXPECT_EQ(ours, expected[i]) << "input: " << inputs[i];
  }
}

}  // namespace
}  // namespace feruna
