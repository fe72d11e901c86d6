"""Runs Debian's nginx with the repository's proxy configuration in front of a server.

The files of contrib/nginx/ are used as they are, with only the server's address in the
upstream file changed to the test's port and the log file of the location block moved to
the test's directory.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

from server_process import free_port

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CONTRIB = os.path.join(REPOSITORY, "contrib", "nginx")
LOCATION_FILE = os.path.join(CONTRIB, "feruna-sync.conf")
UPSTREAM_FILE = os.path.join(CONTRIB, "feruna-sync-upstream.conf")
DOCUMENTED_SERVER_ADDRESS = "127.0.0.1:44791"
DOCUMENTED_ACCESS_LOG = "/var/log/nginx/access.log"
START_TIMEOUT_SECONDS = 30


def nginx_binary():
    """The nginx executable, or None when it is not installed."""
    return shutil.which("nginx") or next(
        (path for path in ("/usr/sbin/nginx",) if os.access(path, os.X_OK)), None)


class NginxProxy:
    """nginx on a free loopback port forwarding /sync/ to `server_port`; a context manager."""

    def __init__(self, server_port):
        self.directory = tempfile.TemporaryDirectory()
        self.prefix = self.directory.name
        self.port = free_port()
        with open(UPSTREAM_FILE) as documented:
            upstream = documented.read()
        assert DOCUMENTED_SERVER_ADDRESS in upstream, "the upstream file names another address"
        upstream_path = os.path.join(self.prefix, "upstream.conf")
        with open(upstream_path, "w") as out:
            out.write(upstream.replace(DOCUMENTED_SERVER_ADDRESS, f"127.0.0.1:{server_port}"))
        with open(LOCATION_FILE) as documented:
            location = documented.read()
        assert DOCUMENTED_ACCESS_LOG in location, "the location block logs elsewhere"
        location_path = os.path.join(self.prefix, "location.conf")
        with open(location_path, "w") as out:
            out.write(location.replace(DOCUMENTED_ACCESS_LOG, self.access_log_path()))
        # As root nginx would hand its workers to "nobody", who cannot use this directory.
        user = "user root root;\n" if os.geteuid() == 0 else ""
        config = (
            f"{user}daemon off;\nworker_processes 1;\npid {self.prefix}/nginx.pid;\n"
            f"error_log {self.prefix}/error.log;\nevents {{ worker_connections 256; }}\n"
            "http {\n"
            f"  access_log {self.access_log_path()};\n"
            f"  client_body_temp_path {self.prefix}/client_body;\n"
            f"  proxy_temp_path {self.prefix}/proxy;\n"
            f"  fastcgi_temp_path {self.prefix}/fastcgi;\n"
            f"  uwsgi_temp_path {self.prefix}/uwsgi;\n"
            f"  scgi_temp_path {self.prefix}/scgi;\n"
            f"  include {upstream_path};\n"
            f"  server {{\n    listen 127.0.0.1:{self.port};\n"
            f"    include {location_path};\n  }}\n"
            "}\n")
        config_path = os.path.join(self.prefix, "nginx.conf")
        with open(config_path, "w") as out:
            out.write(config)
        self.process = subprocess.Popen(
            [nginx_binary(), "-p", self.prefix, "-c", config_path],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._wait_until_listening()

    def _wait_until_listening(self):
        deadline = time.monotonic() + START_TIMEOUT_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"nginx ended at start: {self.process.stderr.read()!r}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.05)
        self.stop()
        raise AssertionError("nginx did not listen in time")

    def access_log_path(self):
        return os.path.join(self.prefix, "access.log")

    def access_log(self):
        with open(self.access_log_path(), errors="replace") as log:
            return log.read()

    def error_log(self):
        with open(os.path.join(self.prefix, "error.log"), errors="replace") as log:
            return log.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(timeout=30)
        self.process.stderr.close()
        self.directory.cleanup()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
