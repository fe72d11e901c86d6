/*
 * Drives load_server_config with argument lists and Environment maps, then checks the resulting
 * ServerConfig or the exact error text. Arguments override their FERUNA_SYNC_ variables, and some
 * values are normalised, such as lower-cased header names and zero counts or timeouts raised to
 * one. Settings that clash are refused whichever source supplied them.
 */
#include "server/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace feruna {
namespace {

// A malformed numeric variable does not stop --help. An unknown argument placed ahead of --help is
// still reported, with the usage hint in its message.
TEST(LoadServerConfig, HelpWinsOverABrokenEnvironmentButNotOverBadArguments) {
  const Environment broken = {{"FERUNA_SYNC_MAX_BUNDLE_BYTES", "lots"}};
  const std::vector<std::string> help = {"--help"};
  const auto loaded = load_server_config(help, broken);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->help);

  const std::vector<std::string> none;
  // Without --help the same environment fails, and the message names the variable and the expected
  // form.
  EXPECT_EQ(load_server_config(none, broken).error(),
            "FERUNA_SYNC_MAX_BUNDLE_BYTES must be an unsigned integer");
  const std::vector<std::string> bad_then_help = {"--nope", "--help"};
  EXPECT_EQ(load_server_config(bad_then_help, {}).error(),
            "unknown argument `--nope`. Use --help for usage.");
}

TEST(LoadServerConfig, CombinesArgumentsAndEnvironment) {
  const std::vector<std::string> arguments = {
      "--bind",    "[::1]:8",      "--storage-root", "/srv/f",     "--trusted-client-ip-header",
      "X-Real-IP", "--access-log", "--metrics-bind", "127.0.0.1:9"};
  // Arguments and variables that cover different settings are merged into one config.
  const auto loaded =
      load_server_config(arguments, {{"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS", "0"},
                                     {"FERUNA_SYNC_SERVICE_MODE", "domestic"},
                                     {"FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL", "99"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const ServerConfig& config = loaded->config;
  EXPECT_FALSE(loaded->help);
  EXPECT_EQ(config.bind, "[::1]:8");
  EXPECT_EQ(config.storage_root, "/srv/f");
  // The header name is stored lower-cased, the same way the request reader keys headers.
  EXPECT_EQ(config.trusted_client_ip_header, "x-real-ip");
  EXPECT_TRUE(config.access_log);
  EXPECT_EQ(config.metrics_bind, "127.0.0.1:9");
  // A limit of 0 from the environment comes back as 1.
  EXPECT_EQ(config.max_concurrent_requests, 1u);
  EXPECT_EQ(config.privacy.service_mode, ServiceMode::Domestic);
  EXPECT_EQ(config.limits.max_storage_bytes_total, 99u);
}

// Each option is first set only through its variable, then the same variables are overridden by
// arguments, and finally nothing is given so the defaults show.
TEST(LoadServerConfig, EveryOptionHasAVariableAndTheArgumentWins) {
  const Environment environment = {{"FERUNA_SYNC_BIND", "0.0.0.0:1"},
                                   {"FERUNA_SYNC_STORAGE_ROOT", "/srv/env"},
                                   {"FERUNA_SYNC_TRUSTED_CLIENT_IP_HEADER", "X-Forwarded-For"},
                                   {"FERUNA_SYNC_TRUSTED_PROXIES", "10.0.0.0/8"},
                                   {"FERUNA_SYNC_ACCESS_LOG", "true"},
                                   {"FERUNA_SYNC_METRICS_BIND", "127.0.0.1:2"}};
  const auto from_environment = load_server_config(std::vector<std::string>{}, environment);
  ASSERT_TRUE(from_environment.ok()) << from_environment.error();
  const ServerConfig& config = from_environment->config;
  EXPECT_EQ(config.bind, "0.0.0.0:1");
  EXPECT_EQ(config.storage_root, "/srv/env");
  EXPECT_EQ(config.trusted_client_ip_header, "x-forwarded-for");
  // The proxy list is parsed from its CIDR text and compared with the parser's own result for that
  // text.
  EXPECT_EQ(config.trusted_proxies, TrustedProxies::parse("10.0.0.0/8").value());
  EXPECT_TRUE(config.access_log);
  EXPECT_EQ(config.metrics_bind, "127.0.0.1:2");

  const std::vector<std::string> arguments = {
      "--bind",    "[::1]:8",        "--storage-root", "/srv/arg", "--trusted-client-ip-header",
      "X-Real-IP", "--metrics-bind", "127.0.0.1:9"};
  const auto overridden = load_server_config(arguments, environment);
  ASSERT_TRUE(overridden.ok()) << overridden.error();
  EXPECT_EQ(overridden->config.bind, "[::1]:8");
  EXPECT_EQ(overridden->config.storage_root, "/srv/arg");
  EXPECT_EQ(overridden->config.trusted_client_ip_header, "x-real-ip");
  EXPECT_EQ(overridden->config.metrics_bind, "127.0.0.1:9");

  // With nothing given, bind is kDefaultBind, only loopback proxies are trusted and access logging
  // is off.
  const auto defaults = load_server_config(std::vector<std::string>{}, {});
  ASSERT_TRUE(defaults.ok());
  EXPECT_EQ(defaults->config.bind, kDefaultBind);
  EXPECT_EQ(defaults->config.trusted_proxies, TrustedProxies::loopback());
  EXPECT_FALSE(defaults->config.access_log);
}

// A storage root together with a database URL is refused, and so is a metrics address equal to the
// bind address. This holds even when one side comes from an argument and the other from the
// environment. The address clash names the shared address.
TEST(LoadServerConfig, StoresAndAddressesThatClashAreRefusedWhereverTheyCameFrom) {
  const std::string stores =
      "--storage-root (or FERUNA_SYNC_STORAGE_ROOT) and --database-url (or "
      "FERUNA_SYNC_DATABASE_URL) choose different stores; give only one";
  const struct {
    std::vector<std::string> arguments;
    Environment environment;
    std::string error;
  } cases[] = {
      {{"--database-url", "postgresql:///f"}, {{"FERUNA_SYNC_STORAGE_ROOT", "/srv/f"}}, stores},
      {{}, {{"FERUNA_SYNC_STORAGE_ROOT", "/srv/f"}, {"FERUNA_SYNC_DATABASE_URL", "x"}}, stores},
      {{"--metrics-bind", "127.0.0.1:5"},
       {{"FERUNA_SYNC_BIND", "127.0.0.1:5"}},
       "--metrics-bind must name another address than --bind (127.0.0.1:5)"},
      {{"--bind", "127.0.0.1:6"},
       {{"FERUNA_SYNC_METRICS_BIND", "127.0.0.1:6"}},
       "--metrics-bind must name another address than --bind (127.0.0.1:6)"},
  };
  for (const auto& c : cases) {
    const auto refused = load_server_config(c.arguments, c.environment);
    ASSERT_FALSE(refused.ok()) << c.error;
    EXPECT_EQ(refused.error(), c.error);
  }
}

// The default is 3600 seconds, the variable replaces it, the argument replaces the variable, and 0
// is raised to 1.
TEST(LoadServerConfig, BodyTimeoutComesFromArgumentOverEnvironment) {
  const Environment from_env = {{"FERUNA_SYNC_REQUEST_BODY_TIMEOUT_SECONDS", "120"}};
  const struct {
    std::vector<std::string> arguments;
    Environment environment;
    uint64_t expected;
  } cases[] = {
      {{}, {}, 3600},
      {{}, from_env, 120},
      {{"--request-body-timeout", "30"}, from_env, 30},
      {{"--request-body-timeout", "0"}, from_env, 1},
  };
  for (const auto& c : cases) {
    const auto loaded = load_server_config(c.arguments, c.environment);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->config.connection.request_body_timeout_seconds, c.expected);
  }
}

// A URL made only of blanks counts as no URL, and so does an empty one beside a storage root. A
// non-blank URL from either source excludes a storage root.
TEST(LoadServerConfig, DatabaseUrlComesFromArgumentOrEnvironmentAndExcludesAStorageRoot) {
  const Environment with_url = {{"FERUNA_SYNC_DATABASE_URL", "postgresql:///from-env"}};
  const std::vector<std::string> none;
  const std::vector<std::string> argument = {"--database-url", "postgresql:///from-argument"};
  const std::vector<std::string> root = {"--storage-root", "/srv/f"};
  const struct {
    // Rows point at the argument lists declared above rather than holding their own.
    const std::vector<std::string>* arguments;
    Environment environment;
    std::optional<std::string> url;
  } accepted[] = {
      {&none, {}, std::nullopt},
      {&none, {{"FERUNA_SYNC_DATABASE_URL", " \t"}}, std::nullopt},
      {&none, with_url, "postgresql:///from-env"},
      {&argument, with_url, "postgresql:///from-argument"},
      {&root, {{"FERUNA_SYNC_DATABASE_URL", ""}}, std::nullopt},
  };
  for (const auto& c : accepted) {
    const auto loaded = load_server_config(*c.arguments, c.environment);
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    EXPECT_EQ(loaded->config.database_url, c.url);
  }
  const std::vector<std::string> both = {"--storage-root", "/srv/f", "--database-url", "x"};
  // Both stores on the command line give the same refusal as a root argument set against a URL
  // variable.
  for (const auto& [arguments, environment] :
       {std::pair{both, Environment{}}, std::pair{root, with_url}}) {
    EXPECT_EQ(load_server_config(arguments, environment).error(),
              "--storage-root (or FERUNA_SYNC_STORAGE_ROOT) and --database-url (or "
              "FERUNA_SYNC_DATABASE_URL) choose different stores; give only one");
  }
}

}  // namespace
}  // namespace feruna
