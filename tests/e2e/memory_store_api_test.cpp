// Runs the sync API end-to-end cases of test_sync_api.py against the memory store. The
// shipped binary has no way to create a session without a login, so the accept loop runs
// here, in-process, over a state whose sessions were created through the store; Python's
// clients talk to it over loopback and read its log lines from a pipe that replaces this
// process's standard error while the cases run.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/python_cases.h"
#include "sync/account_service.h"
#include "sync/memory/memory_store.h"

namespace feruna {
namespace {

using testing_support::run_python_cases;

// As OWNERS and TOKENS_PER_OWNER in sync_api_support.py.
constexpr const char* kOwners[] = {"ann", "bob", "cat", "dan", "eve", "fay",
                                   "gus", "hal", "ivy", "lou", "max", "ned"};
constexpr int kTokensPerOwner = 4;

// {"acct:ann@example.org":["token",...],...}
std::string create_sessions(SyncState& state) {
  std::string json = "{";
  for (const char* name : kOwners) {
    const std::string owner = std::string("acct:") + name + "@example.org";
    json += (json.size() > 1 ? ",\"" : "\"") + owner + "\":[";
    for (int i = 0; i < kTokensPerOwner; ++i) {
      Result<CreatedSession, SyncServiceError> session = create_session(state, owner, std::nullopt);
      EXPECT_TRUE(session);
      if (!session) return {};
      json += (i > 0 ? ",\"" : "\"") + session->bearer_token + "\"";
    }
    json += "]";
  }
  return json + "}";
}

TEST(MemoryStoreApi, SyncApiCasesPassAgainstTheMemoryStore) {
  SyncLimits limits;
  limits.max_bundle_bytes = 1048576;
  limits.max_decks_per_owner = 3;
  auto state = std::make_shared<SyncState>(std::make_unique<MemorySyncStore>(), limits,
                                           PrivacyNoticeConfig{}, nullptr);
  const std::string sessions = create_sessions(*state);
  ASSERT_FALSE(sessions.empty());
  const int port = testing_support::serve_in_background(state);
  ASSERT_GT(port, 0);

  int log_pipe[2];
  ASSERT_EQ(pipe(log_pipe), 0);
  const int saved_stderr = dup(STDERR_FILENO);
  std::fflush(stderr);
  dup2(log_pipe[1], STDERR_FILENO);
  close(log_pipe[1]);

  setenv("FERUNA_E2E_MEMORY_PORT", std::to_string(port).c_str(), 1);
  setenv("FERUNA_E2E_MEMORY_LOG_FD", std::to_string(log_pipe[0]).c_str(), 1);
  setenv("FERUNA_E2E_MEMORY_SESSIONS", sessions.c_str(), 1);
  const int status = run_python_cases("test_sync_api.MemoryStoreSyncApi", saved_stderr);
  dup2(saved_stderr, STDERR_FILENO);
  EXPECT_EQ(status, 0) << "the Python cases failed; their report is above";
}

}  // namespace
}  // namespace feruna
