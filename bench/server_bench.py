#!/usr/bin/env python3
"""Measures the release server over loopback against floors taken in the same run, and
prints every figure as a ratio beside its goal, so that the machine's speed cancels out.

Usage: bench/server_bench.py [--binary PATH] [--entries N] [--entry-kib N] [--runs N]
                             [--store-sizes 1,10000,100000] [--health-only]

One study-history bundle of incompressible audio stored uncompressed is generated here.
Floors: SHA-256 and single-thread zlib level 1 (raw DEFLATE) over the bundle's entries in
this Python process, the bundle sent over a loopback connection and written with fsync;
Debian's nginx serving the same file and a 34-byte file from its own
prefix directory on loopback, keep-alive off; wrk for request rates. Rows whose tool is
missing are printed as skipped. Then the rows of bench/store_size_bench.py: one account's
requests against stores of growing size, and the memory store's anonymous requests.
"""

import argparse
import hashlib
import os
import re
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
import uuid
import zipfile
import zlib

import store_size_bench
from sync_api_bench import bundle_hash, create_session, free_port, request, wait_for_server

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "release", "feruna-sync-server")
HEALTH_TARGET = "/api/v1/health"
WRK_SECONDS = 5
WRK_CONNECTIONS = 64


def make_bundle(path, entries, entry_kib):
    """A deck file, `entries` stored random audio files and a 1 MiB review database."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("Bench.feruna-deck", "title=Bench\n:::\nq\n---\na\n===\n")
        for number in range(entries):
            archive.writestr(f"Bench/audio/{number:05}.mp3", os.urandom(entry_kib * 1024))
        archive.writestr("Bench.reviews.sqlite3", b"SQLite format 3\x00" + os.urandom(1 << 20))
    with open(path, "rb") as source:
        return source.read()


def best_of(runs, measure):
    """The shortest of `runs` timings of `measure()`, which returns seconds."""
    return min(measure() for _ in range(runs))


def timed(work):
    started = time.perf_counter()
    work()
    return time.perf_counter() - started


def zlib_level1_seconds(path):
    """Single-thread raw DEFLATE level 1 of every entry the shared bundle keeps."""
    with zipfile.ZipFile(path) as archive:
        contents = [archive.read(info) for info in archive.infolist()
                    if not info.filename.endswith(".reviews.sqlite3")]

    def compress_all():
        for data in contents:
            compressor = zlib.compressobj(1, zlib.DEFLATED, -15)
            compressor.compress(data)
            compressor.flush()
            zlib.crc32(data)
    return timed(compress_all)


def loopback_transfer_seconds(body):
    """`body` sent over a loopback connection to a thread that reads it into a reused buffer."""
    listener = socket.create_server(("127.0.0.1", 0))
    port = listener.getsockname()[1]

    def drain():
        connection, _ = listener.accept()
        buffer = bytearray(1 << 20)
        with connection:
            while connection.recv_into(buffer) > 0:
                pass
    reader = threading.Thread(target=drain)
    reader.start()
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(body)
        connection.shutdown(socket.SHUT_WR)
        reader.join()
    listener.close()
    return time.perf_counter() - started


def write_fsync_seconds(directory, body):
    """`body` written to a new file in `directory` and flushed to the disk."""
    path = os.path.join(directory, "floor-write")
    started = time.perf_counter()
    with open(path, "wb") as out:
        out.write(body)
        out.flush()
        os.fsync(out.fileno())
    seconds = time.perf_counter() - started
    os.remove(path)
    return seconds


def raw_get_seconds(port, target, token=None):
    """One GET on a new connection, the body read into a reused buffer and discarded, so
    that the client costs the same whichever server answers."""
    auth = f"Authorization: Bearer {token}\r\n" if token else ""
    head = (f"GET {target} HTTP/1.1\r\nHost: 127.0.0.1\r\n{auth}Connection: close\r\n\r\n")
    buffer = bytearray(1 << 20)
    view = memoryview(buffer)
    started = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(head.encode())
        first = connection.recv_into(view)
        if not bytes(view[:first]).startswith(b"HTTP/1.1 200"):
            sys.exit(f"GET {target} on port {port}: {bytes(view[:80])!r}")
        while connection.recv_into(view) > 0:
            pass
    return time.perf_counter() - started


def status_value_kib(pid, field):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


class AnonymousPeak:
    """Samples a process's RssAnon on a thread until stopped; a context manager."""

    def __init__(self, pid):
        self.pid = pid
        self.peak_kib = status_value_kib(pid, "RssAnon")
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._sample)

    def _sample(self):
        while not self._stop.is_set():
            self.peak_kib = max(self.peak_kib, status_value_kib(self.pid, "RssAnon"))
            time.sleep(0.0005)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak_kib = max(self.peak_kib, status_value_kib(self.pid, "RssAnon"))


class Nginx:
    """Debian's nginx serving `directory` on a free loopback port with sendfile and no
    keep-alive; a context manager. None of it is started when nginx is missing."""

    def __init__(self, directory):
        self.binary = shutil.which("nginx") or (
            "/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
        self.directory = directory
        self.port = free_port()
        self.process = None

    def __enter__(self):
        if self.binary is None:
            return self
        prefix = tempfile.mkdtemp(prefix="nginx-bench-")
        self.prefix = prefix
        # As root nginx would hand its workers to "nobody", who cannot read the directory.
        user = "user root root;\n" if os.geteuid() == 0 else ""
        config = (
            f"{user}daemon off;\nworker_processes auto;\npid {prefix}/nginx.pid;\n"
            f"error_log {prefix}/error.log;\nevents {{ worker_connections 1024; }}\n"
            "http {\n  access_log off;\n  sendfile on;\n  keepalive_timeout 0;\n"
            "  default_type application/octet-stream;\n"
            f"  client_body_temp_path {prefix}/client_body;\n"
            f"  proxy_temp_path {prefix}/proxy;\n  fastcgi_temp_path {prefix}/fastcgi;\n"
            f"  uwsgi_temp_path {prefix}/uwsgi;\n  scgi_temp_path {prefix}/scgi;\n"
            f"  server {{\n    listen 127.0.0.1:{self.port};\n    root {self.directory};\n  }}\n"
            "}\n")
        config_path = os.path.join(prefix, "nginx.conf")
        with open(config_path, "w") as out:
            out.write(config)
        self.process = subprocess.Popen([self.binary, "-p", prefix, "-c", config_path],
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        wait_for_server(self.port)
        return self

    def __exit__(self, *exc):
        if self.process is not None:
            self.process.terminate()
            self.process.wait(timeout=30)
            shutil.rmtree(self.prefix, ignore_errors=True)


def wrk_requests_per_second(port, target):
    """wrk with one request per connection; None without wrk."""
    wrk = shutil.which("wrk")
    if wrk is None:
        return None
    output = subprocess.run(
        [wrk, "-t2", f"-c{WRK_CONNECTIONS}", f"-d{WRK_SECONDS}s", "-H", "Connection: close",
         f"http://127.0.0.1:{port}{target}"],
        check=True, capture_output=True, text=True).stdout
    if "Non-2xx" in output:
        sys.exit(f"wrk on {target} saw failures:\n{output}")
    return float(re.search(r"Requests/sec:\s+([0-9.]+)", output).group(1))


def health_rates(port, nginx, rounds):
    """wrk rates of the server's health check and of nginx's 34-byte file, taken in turns
    so that load from elsewhere on a shared machine falls on both alike."""
    server_rates, nginx_rates = [], []
    for _ in range(rounds):
        server_rates.append(wrk_requests_per_second(port, HEALTH_TARGET))
        if nginx.process is not None:
            nginx_rates.append(wrk_requests_per_second(nginx.port, "/health.json"))
    return server_rates, nginx_rates


class Table:
    def __init__(self):
        self.rows = []

    def add(self, figure, measured, floor, ratio, goal, unit="x"):
        self.rows.append((figure, measured, floor, ratio, goal, unit))

    def skip(self, figure, why):
        self.rows.append((figure, why, "", None, "", ""))

    def add_health(self, server_rate, nginx_rate):
        if server_rate is None or nginx_rate is None:
            self.skip("health requests/s vs nginx 34-byte file", "skipped: wrk or nginx missing")
        else:
            self.add(f"health requests/s vs nginx 34-byte file (wrk -c{WRK_CONNECTIONS}, close)",
                     f"{server_rate:.0f}/s", f"{nginx_rate:.0f}/s", server_rate / nginx_rate,
                     ">= 0.9x")

    def print(self):
        print(f"{'figure':<58} {'measured':>18} {'floor':>18} {'ratio':>8}  goal")
        for figure, measured, floor, ratio, goal, unit in self.rows:
            if ratio is None:
                print(f"{figure:<58} {measured}")
                continue
            met = "" if not goal else "met" if goal_met(ratio, goal) else "NOT MET"
            print(f"{figure:<58} {measured:>18} {floor:>18} {ratio:>7.2f}{unit}  {goal} {met}")


def goal_met(ratio, goal):
    bound = float(goal.split()[-1].rstrip("x"))
    return ratio >= bound if goal.startswith(">=") else ratio <= bound


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("FERUNA_SERVER_BINARY", DEFAULT_BINARY))
    parser.add_argument("--entries", type=int, default=2000)
    parser.add_argument("--entry-kib", type=int, default=52)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--store-sizes", default="1,10000,100000",
                        help="deck counts of the store-size rows; empty for none")
    parser.add_argument("--health-only", action="store_true",
                        help="measure only the health rate, beside a store holding one small deck")
    args = parser.parse_args()
    if args.health_only:
        args.entries, args.entry_kib = 1, 1
    table = Table()
    with tempfile.TemporaryDirectory() as work:
        bundle_path = os.path.join(work, "bundle.zip")
        bundle = make_bundle(bundle_path, args.entries, args.entry_kib)
        mib = len(bundle) / (1 << 20)
        print(f"bundle: {len(bundle)} bytes, {args.entries} stored entries of {args.entry_kib} KiB")
        sha_seconds = best_of(args.runs, lambda: timed(lambda: hashlib.sha256(bundle).digest()))
        zlib_seconds = min(zlib_level1_seconds(bundle_path) for _ in range(args.runs))
        # What an upload cannot avoid: the transfer, the body's SHA-256, the kept bundle's
        # SHA-256 (the same bytes again) and writing it durably.
        physical_seconds = (best_of(args.runs, lambda: loopback_transfer_seconds(bundle)) +
                            2 * sha_seconds +
                            best_of(args.runs, lambda: write_fsync_seconds(work, bundle)))

        served = os.path.join(work, "served")
        os.mkdir(served)
        shutil.copy(bundle_path, os.path.join(served, "bundle.zip"))
        with open(os.path.join(served, "health.json"), "w") as out:
            out.write('{"status":"ok","storage":"sqlite"}')

        root = os.path.join(work, "root")
        port = free_port()
        # Above wrk's connections: a permit comes back only after its socket is closed, so
        # with exactly as many permits as connections some requests would be answered busy.
        environment = dict(os.environ, FERUNA_SYNC_MAX_CONCURRENT_REQUESTS=str(4 * WRK_CONNECTIONS))
        server = subprocess.Popen([args.binary, "--bind", f"127.0.0.1:{port}",
                                   "--storage-root", root], env=environment,
                                  stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            with Nginx(served) as nginx:
                wait_for_server(port)
                request(port, "GET", "/api/v1/decks")
                token = create_session(root)
                deck = str(uuid.uuid4())
                _, upload_seconds = request(port, "POST", f"/api/v1/decks/{deck}/upload", token, {
                    "X-Feruna-Visibility": "public",
                    "X-Feruna-Study-History-Hash": bundle_hash(bundle),
                    "X-Feruna-Study-History-Length": str(len(bundle))}, bundle)
                peak_kib = status_value_kib(server.pid, "VmHWM")
                owner_target = f"/api/v1/decks/{deck}/download?kind=owner-study-history"
                owned, _ = request(port, "GET", owner_target, token)
                if owned != bundle:
                    sys.exit("the owner download differs from the upload")
                if args.health_only:
                    server_rates, nginx_rates = health_rates(port, nginx, args.runs)
                    table.add_health(max(filter(None, server_rates), default=None),
                                     max(filter(None, nginx_rates), default=None))
                    table.print()
                    return
                anonymous_before = status_value_kib(server.pid, "RssAnon")
                with AnonymousPeak(server.pid) as anonymous:
                    raw_get_seconds(port, owner_target, token)
                shared_target = f"/api/v1/decks/{deck}/download"
                shared_seconds = best_of(args.runs, lambda: raw_get_seconds(port, shared_target))
                # Each pair alternates between the two servers, so that load from elsewhere on
                # a shared machine falls on both alike; the best of each is kept.
                owner_times, nginx_times = [], []
                for _ in range(args.runs):
                    owner_times.append(raw_get_seconds(port, owner_target, token))
                    if nginx.process is not None:
                        nginx_times.append(raw_get_seconds(nginx.port, "/bundle.zip"))
                server_rates, nginx_rates = health_rates(port, nginx, 2)
                owner_seconds = min(owner_times)
                nginx_seconds = min(nginx_times, default=None)
                server_health = max(filter(None, server_rates), default=None)
                nginx_health = max(filter(None, nginx_rates), default=None)
        finally:
            server.kill()
            server.wait()

    table.add("shared download vs 1-thread zlib level 1 (as fast)", f"{shared_seconds:.3f} s",
              f"{zlib_seconds:.3f} s", zlib_seconds / shared_seconds, ">= 8x")
    table.add("upload vs transfer + 2 SHA-256 + write and fsync", f"{upload_seconds:.3f} s",
              f"{physical_seconds:.3f} s", upload_seconds / physical_seconds, "<= 1.5x")
    if nginx_seconds is None:
        table.skip("owner download vs nginx, same file", "skipped: nginx is not installed")
    else:
        table.add("owner download vs nginx, same file (time)", f"{owner_seconds:.3f} s",
                  f"{nginx_seconds:.3f} s", owner_seconds / nginx_seconds, "<= 1.3x")
        # What a download that hashed the file every time could reach at best.
        table.add("  the same vs SHA-256 of the file + nginx", f"{owner_seconds:.3f} s",
                  f"{sha_seconds + nginx_seconds:.3f} s",
                  owner_seconds / (sha_seconds + nginx_seconds), "")
    table.add("server peak resident memory during the upload vs body",
              f"{peak_kib / 1024:.1f} MiB", f"{mib:.1f} MiB", peak_kib / 1024 / mib, "<= 1.1x")
    extra_mib = max(0, anonymous.peak_kib - anonymous_before) / 1024
    table.add("extra anonymous memory of an owner download", f"{extra_mib:.1f} MiB", "16 MiB",
              extra_mib / 16, "<= 1x", unit=" of 16 MiB")
    table.add_health(server_health, nginx_health)
    table.print()
    if args.store_sizes:
        print()
        store_size_bench.run(args.binary, [int(size) for size in args.store_sizes.split(",")],
                             WRK_SECONDS)


if __name__ == "__main__":
    main()
