/*
 * FakeInstance builds a throwaway CA and server certificate with openssl inside its own TempDir.
 * It then spawns the Python server, passing the certificate, key, routes file and request log as
 * arguments, and reads the port from the child's stdout. Tests steer it only through those files:
 * set_routes rewrites routes.json, clear_log empties requests.jsonl, and requests() parses that
 * log. The destructor stops and reaps the child, and FakeInstanceSuite keeps one instance for a
 * whole test suite.
 */
#pragma once
// Starts tests/sync_oauth/fake_instance.py: an HTTPS fake instance on 127.0.0.1 whose
// certificate for one made-up host name is signed by a CA generated for this test run.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

// Declared for posix_spawnp, which hands the child this process's environment.
extern char** environ;

namespace feruna::testing_support {

class FakeInstance {
 public:
  // Generates the CA and a server certificate for `host_name`, then starts the server on
  // 127.0.0.1, or on ::1 with `ipv6`. ok() tells whether all of that worked.
  explicit FakeInstance(const std::string& host_name, bool ipv6 = false) : ipv6_(ipv6) {
    // A failed certificate step leaves port_ at 0 and starts no child, so ok() is false and the
    // destructor has nothing to stop.
    if (!make_certificates(host_name)) return;
    set_routes(nlohmann::json::object());
    clear_log();
    start_server();
  }
  ~FakeInstance() {
    if (pid_ > 0) {
      // The signal is followed by waitpid so the child is reaped before the TempDir member holding
      // its files is destroyed.
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  FakeInstance(const FakeInstance&) = delete;
  FakeInstance& operator=(const FakeInstance&) = delete;

  bool ok() const { return port_ > 0; }
  uint16_t port() const { return port_; }
  std::string ca_file() const { return (dir_.path() / "ca.pem").string(); }

  // Routes as {"METHOD /path": {"status": .., "body": .., "headers": {..}}}.
  void set_routes(const nlohmann::json& routes) {
    std::ofstream(dir_.path() / "routes.json") << routes.dump();
  }
  void clear_log() { std::ofstream(dir_.path() / "requests.jsonl", std::ios::trunc); }

  // Every request received since the last clear_log(), oldest first.
  std::vector<nlohmann::json> requests() const {
    std::ifstream log(dir_.path() / "requests.jsonl");
    std::vector<nlohmann::json> entries;
    std::string line;
    while (std::getline(log, line)) entries.push_back(nlohmann::json::parse(line));
    return entries;
  }

 private:
  bool run(const std::string& command) {
    // Runs in the temp dir through the shell with all output discarded, and returns true only for
    // exit status 0.
    return system(
               ("cd '" + dir_.path().string() + "' && " + command + " >/dev/null 2>&1").c_str()) ==
           0;
  }

  // The CA and server keys are unencrypted P-256 EC keys, and both certificates last two days. The
  // server certificate carries host_name in its subjectAltName and is signed by the CA.
  bool make_certificates(const std::string& host_name) {
    std::ofstream(dir_.path() / "server.ext")
        << "basicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
        << host_name << "\n";
    const std::string key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    return run("openssl req -x509 " + key +
               " -keyout ca.key -out ca.pem -days 2 -subj '/CN=Feruna Test CA'"
               " -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign") &&
           run("openssl req " + key +
               " -keyout server.key -out server.csr -subj '/CN=" + host_name + "'") &&
           run("openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial"
               " -out server.pem -days 2 -extfile server.ext");
  }

  void start_server() {
    int out[2];
    if (pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string script = std::string(FERUNA_TESTS_DIR) + "/sync_oauth/fake_instance.py";
    std::vector<std::string> args = {"python3",
                                     script,
                                     (dir_.path() / "server.pem").string(),
                                     (dir_.path() / "server.key").string(),
                                     (dir_.path() / "routes.json").string(),
                                     (dir_.path() / "requests.jsonl").string()};
    if (ipv6_) args.push_back("ipv6");
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops its write end so that fscanf hits end of file, rather than blocking, if the
    // child exits without printing.
    close(out[1]);
    if (spawned != 0) {
      // Resetting pid_ keeps the destructor from signalling a process that was never started.
      pid_ = 0;
      close(out[0]);
      return;
    }
    FILE* output = fdopen(out[0], "r");
    int port = 0;
    // Blocks until the child prints its port or closes its stdout.
    if (output != nullptr && fscanf(output, "%d", &port) == 1) port_ = static_cast<uint16_t>(port);
    if (output != nullptr) fclose(output);
  }

  TempDir dir_;
  bool ipv6_ = false;
  pid_t pid_ = 0;
  uint16_t port_ = 0;
};

// A suite sharing one fake instance for kFakeInstanceHost, started once for the suite. Each
// test starts with no routes and an empty request log.
inline constexpr const char* kFakeInstanceHost = "mastodon.test";

class FakeInstanceSuite : public ::testing::Test {
 protected:
  // Created on the heap once per suite and deleted in TearDownTestSuite, so certificate generation
  // and server start happen once for all of the suite's tests.
  static void SetUpTestSuite() { instance_ = new FakeInstance(kFakeInstanceHost); }
  static void TearDownTestSuite() {
    delete instance_;
    instance_ = nullptr;
  }

  void SetUp() override {
    // A failed start fails every test of the suite at this assertion, before routes or log are
    // touched.
    ASSERT_TRUE(instance_->ok()) << "fake instance did not start (python3, openssl)";
    instance_->set_routes(nlohmann::json::object());
    instance_->clear_log();
  }

  static inline FakeInstance* instance_ = nullptr;
};

}  // namespace feruna::testing_support
