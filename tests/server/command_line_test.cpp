/*
 * Checks parse_command_line against tables of argument lists and the exact usage text. The
 * accepted table gives each argument list with the full CommandLine it must produce, and the
 * refused table gives each list with the exact error message. Together they pin down these rules:
 * a later option overrides an earlier one; the word after a value-taking option is taken verbatim
 * even when it looks like an option; header names are trimmed and lower-cased; the first bad
 * argument in order is the one reported, even when --help is also present.
 */
#include "server/command_line.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace feruna {
namespace {

// Takes a braced list or a vector and passes it unchanged to parse_command_line, so each case can
// give its arguments inline.
Result<CommandLine, std::string> parse(std::vector<std::string> arguments) {
  return parse_command_line(arguments);
}

// The whole printed text is compared byte for byte against a file kept next to the tests, so any
// edit to the usage text must also be made in that file.
TEST(CommandLine, UsageTextIsExact) {
  // Binary mode keeps the line endings exactly as stored, so a stray carriage return in the file
  // makes the comparison fail instead of being translated away.
  std::ifstream file(FERUNA_TESTS_DIR "/server/usage.txt", std::ios::binary);
  std::stringstream expected;
  expected << file.rdbuf();
  // The file ends with the line feed that is printed after the text.
  EXPECT_EQ(std::string(usage_text()) + "\n", expected.str());
}

TEST(CommandLine, AcceptedArguments) {
  // Starts from a default CommandLine and applies one change, so each expected value differs from
  // the defaults only in the fields its lambda sets.
  const auto with = [](auto change) {
    CommandLine line;
    change(line);
    return line;
  };
  // Rows show, among others, that "b:2" wins over "a:1", that "--help" after --bind becomes the
  // address, that " +90 " is accepted yet the later "0" wins, and that the bytes around a header
  // name are trimmed with it.
  const struct {
    std::vector<std::string> arguments;
    CommandLine expected;
  } cases[] = {
      {{}, CommandLine{}},
      {{"-h"}, with([](CommandLine& l) { l.help = true; })},
      {{"--help", "--bind", "0.0.0.0:1"},
       with([](CommandLine& l) { l.help = true, l.bind = "0.0.0.0:1"; })},
      {{"--bind", "a:1", "--bind", "b:2"}, with([](CommandLine& l) { l.bind = "b:2"; })},
      {{"--bind", "--help"}, with([](CommandLine& l) { l.bind = "--help"; })},
      {{"--storage-root", "-dir with space"},
       with([](CommandLine& l) { l.storage_root = "-dir with space"; })},
      {{"--trusted-client-ip-header", " X-Real-IP\t"},
       with([](CommandLine& l) { l.trusted_client_ip_header = "x-real-ip"; })},
      {{"--trusted-client-ip-header", "\xe3\x80\x80X-Forwarded-For-2\xc2\xa0"},
       with([](CommandLine& l) { l.trusted_client_ip_header = "x-forwarded-for-2"; })},
      {{"--access-log", "--access-log"}, with([](CommandLine& l) { l.access_log = true; })},
      {{"--metrics-bind", "127.0.0.1:9464", "--access-log"},
       with([](CommandLine& l) { l.metrics_bind = "127.0.0.1:9464", l.access_log = true; })},
      {{"--metrics-bind", "[::1]:1", "--metrics-bind", "--access-log"},
       with([](CommandLine& l) { l.metrics_bind = "--access-log"; })},
      {{"--request-body-timeout", " +90 ", "--request-body-timeout", "0"},
       with([](CommandLine& l) { l.request_body_timeout_seconds = 0; })},
      {{"--database-url", "postgresql://feruna@db/feruna"},
       with([](CommandLine& l) { l.database_url = "postgresql://feruna@db/feruna"; })},
      {{"--import-storage-root", "/srv/old", "--database-url", "postgresql:///f"},
       with([](CommandLine& l) {
         // --import-storage-root and --database-url can be given together, and each fills its own
         // field.
         l.import_storage_root = "/srv/old", l.database_url = "postgresql:///f";
       })},
  };
  // An empty argument list must give exactly the default CommandLine, so any new field needs a
  // default that compares equal here.
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments);
    // Stops at the first refused case and prints the parser's message, since dereferencing a
    // failed result below would not be meaningful.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(*parsed, c.expected);
  }
}

TEST(CommandLine, RefusedArguments) {
  // Each message must match exactly. An option missing its value at the end of the list is refused
  // even after earlier valid options, "--name=value" forms and upper-case spellings count as
  // unknown, and a non-UTF-8 argument is echoed back with its bad byte replaced.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
  } cases[] = {
      {{"--bind"}, "--bind requires an address"},
      {{"--help", "--bind"}, "--bind requires an address"},
      {{"--storage-root"}, "--storage-root requires a path"},
      {{"--database-url"}, "--database-url requires a URL"},
      {{"--database-url", "x", "--import-storage-root"}, "--import-storage-root requires a path"},
      {{"--access-log", "--metrics-bind"}, "--metrics-bind requires an address"},
      {{"--request-body-timeout"}, "--request-body-timeout requires seconds"},
      {{"--request-body-timeout", "-1"}, "--request-body-timeout must be an unsigned integer"},
      {{"--request-body-timeout", "1m"}, "--request-body-timeout must be an unsigned integer"},
      {{"--access-log=yes"}, "unknown argument `--access-log=yes`. Use --help for usage."},
      {{"--trusted-client-ip-header"}, "--trusted-client-ip-header requires a header name"},
      {{"--trusted-client-ip-header", "   "}, "trusted client IP header name must not be empty"},
      {{"--trusted-client-ip-header", " X_Real_IP "},
       "invalid trusted client IP header name ` X_Real_IP `"},
      {{"--trusted-client-ip-header",
        "x-r\xc3\xa9"
        "al"},
       "invalid trusted client IP header name `x-r\xc3\xa9"
       "al`"},
      {{"--trusted-client-ip-header", "x real"}, "invalid trusted client IP header name `x real`"},
      {{"serve"}, "unknown argument `serve`. Use --help for usage."},
      {{"--bind=127.0.0.1:1"}, "unknown argument `--bind=127.0.0.1:1`. Use --help for usage."},
      {{"--BIND", "x"}, "unknown argument `--BIND`. Use --help for usage."},
      {{"-x", "--help"}, "unknown argument `-x`. Use --help for usage."},
      {{"--help", "extra"}, "unknown argument `extra`. Use --help for usage."},
      {{"--bind", "a:1", "--storage-root"}, "--storage-root requires a path"},
      {{"caf\xe9"}, "argument is not valid UTF-8: `caf\xef\xbf\xbd`"},
      {{"--storage-root", "/tmp/\xff"}, "argument is not valid UTF-8: `/tmp/\xef\xbf\xbd`"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse(c.arguments);
    // Prints the expected message when a case is wrongly accepted, which shows which row failed.
    ASSERT_FALSE(parsed.ok()) << c.message;
    EXPECT_EQ(parsed.error(), c.message);
  }
}

}  // namespace
}  // namespace feruna
