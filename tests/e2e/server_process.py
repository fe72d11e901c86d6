"""Starts the real server binary on a free loopback port and talks to it."""

import os
import select
import socket
import subprocess
import time

BINARY = os.environ.get("FERUNA_SERVER_BINARY", "")
TESTS_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
USAGE_TEXT = open(os.path.join(TESTS_DIR, "server", "usage.txt"), "rb").read()
START_TIMEOUT_SECONDS = 30


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def clean_environment(extra=None):
    """The test's environment without FERUNA_SYNC_ settings, plus `extra`."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("FERUNA_SYNC_")}
    env.update(extra or {})
    return env


def run_to_exit(arguments, extra_env=None):
    """Runs the binary expecting it to exit on its own; returns (status, stdout, stderr)."""
    done = subprocess.run([BINARY, *arguments], env=clean_environment(extra_env),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    return done.returncode, done.stdout, done.stderr


class ServerProcess:
    """A running server; use as a context manager. `version_line` holds its first start-up
    line (the version), `lines` the two after it."""

    def __init__(self, arguments=(), extra_env=None, port=None):
        self.port = port or free_port()
        self.bind = f"127.0.0.1:{self.port}"
        self.process = subprocess.Popen(
            [BINARY, "--bind", self.bind, *arguments], env=clean_environment(extra_env),
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.version_line = self._read_line()
        self.lines = [self._read_line(), self._read_line()]

    def _read_line(self):
        """One stderr line, waiting (bounded) for the server to print it."""
        line = b""
        deadline = time.monotonic() + START_TIMEOUT_SECONDS
        while not line.endswith(b"\n"):
            remaining = deadline - time.monotonic()
            ready, _, _ = select.select([self.process.stderr], [], [], max(remaining, 0))
            if not ready:
                self.stop()
                raise AssertionError(f"server printed no full line in time: {line!r}")
            byte = os.read(self.process.stderr.fileno(), 1)
            if not byte:
                self.stop()
                raise AssertionError(f"server ended during start-up: {line!r}")
            line += byte
        return line.decode()

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=60)

    def exchange(self, data, shutdown_write=False):
        """Sends raw bytes and returns everything the server answers until it closes."""
        with self.connect() as conn:
            conn.sendall(data)
            if shutdown_write:
                conn.shutdown(socket.SHUT_WR)
            return read_to_end(conn)


def read_to_end(conn):
    chunks = []
    while True:
        chunk = conn.recv(65536)
        if not chunk:
            return b"".join(chunks)
        chunks.append(chunk)


def text_answer(code, reason, body, extra_headers=()):
    """The exact wire form of a text/plain answer."""
    body = body.encode()
    head = [f"HTTP/1.1 {code} {reason}", f"Content-Length: {len(body)}", "Connection: close",
            "cache-control: no-store", "content-type: text/plain; charset=utf-8", *extra_headers]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body
