#include "server/startup.h"

#include <gtest/gtest.h>

#include <vector>

namespace feruna {
namespace {

TEST(LoadServerConfig, HelpWinsOverABrokenEnvironmentButNotOverBadArguments) {
  const Environment broken = {{"FERUNA_SYNC_MAX_BUNDLE_BYTES", "lots"}};
  const std::vector<std::string> help = {"--help"};
  const auto loaded = load_server_config(help, broken);
  ASSERT_TRUE(loaded.ok());
  EXPECT_TRUE(loaded->help);

  const std::vector<std::string> none;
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
  const auto loaded =
      load_server_config(arguments, {{"FERUNA_SYNC_MAX_CONCURRENT_REQUESTS", "0"},
                                     {"FERUNA_SYNC_SERVICE_MODE", "domestic"},
                                     {"FERUNA_SYNC_MAX_STORAGE_BYTES_TOTAL", "99"}});
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const ServerConfig& config = loaded->config;
  EXPECT_FALSE(loaded->help);
  EXPECT_EQ(config.bind, "[::1]:8");
  EXPECT_EQ(config.storage_root, "/srv/f");
  EXPECT_EQ(config.trusted_client_ip_header, "x-real-ip");
  EXPECT_TRUE(config.access_log);
  EXPECT_EQ(config.metrics_bind, "127.0.0.1:9");
  EXPECT_EQ(config.max_concurrent_requests, 1u);
  EXPECT_EQ(config.privacy.service_mode, ServiceMode::Domestic);
  EXPECT_EQ(config.limits.max_storage_bytes_total, 99u);
}

}  // namespace
}  // namespace feruna
