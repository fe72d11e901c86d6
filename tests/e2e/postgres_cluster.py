"""A private PostgreSQL cluster for one test class: initdb and pg_ctl from Debian's
postgresql package, listening only on a Unix socket in its own temporary directory, run as
the postgres system user when the tests run as root (PostgreSQL refuses root)."""

import glob
import os
import pwd
import shutil
import subprocess
import tempfile


def find_bin_directory():
    """The newest /usr/lib/postgresql/*/bin holding initdb, or None."""
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


MISSING = "PostgreSQL binaries not found under /usr/lib/postgresql/*/bin"


class PostgresCluster:
    """Started by start(), stopped (immediate mode) and removed by stop(); halt() and
    resume() stop and start the same cluster in between, as an operator's restart would."""

    def __init__(self):
        self.bin = find_bin_directory()
        self.dir = None
        self.prefix = []

    def start(self):
        self.dir = tempfile.mkdtemp(prefix="feruna-pg-")
        if os.geteuid() == 0:
            postgres = pwd.getpwnam("postgres")
            os.chown(self.dir, postgres.pw_uid, postgres.pw_gid)
            self.prefix = ["runuser", "-u", "postgres", "--"]
        data = os.path.join(self.dir, "data")
        subprocess.run([*self.prefix, os.path.join(self.bin, "initdb"), "-D", data, "-U", "feruna",
                        "--auth=trust", "-E", "UTF8", "--locale=C.UTF-8"],
                       check=True, capture_output=True)
        self.resume()
        return self

    def resume(self):
        """Starts the cluster's server and waits until it accepts connections."""
        options = (f"-c listen_addresses='' -c unix_socket_directories={self.dir} "
                   "-c fsync=off -c max_connections=200")
        subprocess.run([*self.prefix, os.path.join(self.bin, "pg_ctl"), "-D",
                        os.path.join(self.dir, "data"), "-w", "-l",
                        os.path.join(self.dir, "server.log"), "-o", options, "start"],
                       check=True, capture_output=True)

    def halt(self):
        """Stops the server in fast mode: sessions are ended, the socket goes away."""
        subprocess.run([*self.prefix, os.path.join(self.bin, "pg_ctl"), "-D",
                        os.path.join(self.dir, "data"), "-m", "fast", "-w", "stop"],
                       check=True, capture_output=True)

    def stop(self):
        if self.dir is None:
            return
        subprocess.run([*self.prefix, os.path.join(self.bin, "pg_ctl"), "-D",
                        os.path.join(self.dir, "data"), "-m", "immediate", "stop"],
                       capture_output=True)
        shutil.rmtree(self.dir, ignore_errors=True)
        self.dir = None

    def create_database(self, name, owner="feruna"):
        subprocess.run([os.path.join(self.bin, "createdb"), "-h", self.dir, "-U", "feruna",
                        "-O", owner, name],
                       check=True, capture_output=True)
        return self.url(name, owner)

    def url(self, name, user="feruna"):
        return f"postgresql://{user}@/{name}?host={self.dir}"

    def psql(self, name, sql):
        """Runs `sql` in the database; returns its unaligned, tuples-only output."""
        done = subprocess.run([os.path.join(self.bin, "psql"), "-h", self.dir, "-U", "feruna",
                               "-d", name, "-At", "-c", sql],
                              check=True, capture_output=True, text=True)
        return done.stdout.strip()
