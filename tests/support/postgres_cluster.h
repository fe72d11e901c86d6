#pragma once
// A private PostgreSQL cluster for one test executable: initdb and pg_ctl from Debian's
// postgresql package, listening only on a Unix socket in its own temporary directory, run
// as the postgres system user when the tests run as root (PostgreSQL refuses root).

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace feruna::testing_support {

class PostgresCluster {
 public:
  PostgresCluster() {
    bin_ = find_bin_directory();
    if (bin_.empty()) return;
    std::string pattern = (std::filesystem::temp_directory_path() / "feruna-pg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    if (geteuid() == 0) {
      const passwd* postgres = getpwnam("postgres");
      if (postgres == nullptr || chown(dir_.c_str(), postgres->pw_uid, postgres->pw_gid) != 0) {
        return;
      }
      as_postgres_ = "runuser -u postgres -- ";
    }
    const std::string data = (dir_ / "data").string();
    const std::string init = as_postgres_ + quoted(bin_ / "initdb") + " -D " + quoted(data) +
                             " -U feruna --auth=trust -E UTF8 --locale=C.UTF-8 >" +
                             quoted(dir_ / "initdb.log") + " 2>&1";
    if (std::system(init.c_str()) != 0) return;
    const std::string options =
        "-c listen_addresses='' -c unix_socket_directories=" + dir_.string() +
        " -c fsync=off -c max_connections=200";
    const std::string start = as_postgres_ + quoted(bin_ / "pg_ctl") + " -D " + quoted(data) +
                              " -w -l " + quoted(dir_ / "server.log") + " -o \"" + options +
                              "\" start >/dev/null 2>&1";
    running_ = std::system(start.c_str()) == 0;
  }
  ~PostgresCluster() {
    if (running_) {
      const std::string stop = as_postgres_ + quoted(bin_ / "pg_ctl") + " -D " +
                               quoted(dir_ / "data") + " -m immediate stop >/dev/null 2>&1";
      (void)std::system(stop.c_str());
    }
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }
  PostgresCluster(const PostgresCluster&) = delete;
  PostgresCluster& operator=(const PostgresCluster&) = delete;

  // Whether the package's binaries were found at all; without them tests skip.
  bool installed() const { return !bin_.empty(); }
  bool running() const { return running_; }
  // Why the cluster is not running, for the skip or failure message.
  std::string problem() const {
    if (!installed()) return "PostgreSQL binaries not found under /usr/lib/postgresql/*/bin";
    return "the private PostgreSQL cluster did not start; see " + (dir_ / "*.log").string();
  }

  // Creates an empty database; false when createdb fails.
  bool create_database(const std::string& name) const {
    const std::string command = quoted(bin_ / "createdb") + " -h " + quoted(dir_) + " -U feruna " +
                                quoted(name) + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  // A libpq URI for the database over the cluster's socket.
  std::string url(const std::string& database) const {
    return "postgresql://feruna@/" + database + "?host=" + dir_.string();
  }

 private:
  static std::filesystem::path find_bin_directory() {
    std::error_code error;
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
      const std::filesystem::path bin = entry.path() / "bin";
      if (std::filesystem::exists(bin / "initdb", error) && (found.empty() || bin > found)) {
        found = bin;
      }
    }
    return found;
  }
  static std::string quoted(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

  std::filesystem::path bin_;
  std::filesystem::path dir_;
  std::string as_postgres_;
  bool running_ = false;
};

}  // namespace feruna::testing_support
