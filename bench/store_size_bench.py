#!/usr/bin/env python3
"""Request rates of one account against stores of growing size, beside nginx's small file.

Usage: bench/store_size_bench.py [--binary PATH] [--sizes 1,10000,100000] [--seconds N]

For each size a fresh storage root gets one deck of the measured account, uploaded through
the API, and the other decks written directly (rows in the database, one small bundle file
each) for a hundred other accounts while the server is stopped; the server then starts on
that root. wrk (32 connections, one request per connection) measures the account's own
listing, a shared download of its small deck, the owner's authenticated download of it and
health; nginx's 34-byte file is measured in the same run. Then the memory store's public
listing and health, and, when PostgreSQL is installed, the same rows for the PostgreSQL store:
each root is copied into a database of a private cluster by the server's own import.
"""

import argparse
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

from sync_api_bench import bundle_hash, create_session, free_port, request, wait_for_server

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "release", "feruna-sync-server")
CONNECTIONS = 32
OTHER_OWNERS = 100


def small_bundle():
    """A content bundle of a few hundred bytes, made with Python's zipfile."""
    path = tempfile.mktemp(suffix=".zip")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Small.feruna-deck", "title=Small\n:::\nq\n---\na\n===\n")
    with open(path, "rb") as source:
        data = source.read()
    os.remove(path)
    return data


def wrk_figures(port, target, token=None, seconds=5):
    """(requests/s, mean latency in ms) of wrk with one request per connection; None
    without wrk."""
    wrk = shutil.which("wrk")
    if wrk is None:
        return None
    command = [wrk, "-t2", f"-c{CONNECTIONS}", f"-d{seconds}s", "--timeout", "30s", "-H",
               "Connection: close"]
    if token:
        command += ["-H", f"Authorization: Bearer {token}"]
    output = subprocess.run(command + [f"http://127.0.0.1:{port}{target}"], check=True,
                            capture_output=True, text=True).stdout
    if "Non-2xx" in output:
        sys.exit(f"wrk on {target} saw failures:\n{output}")
    rate = float(re.search(r"Requests/sec:\s+([0-9.]+)", output).group(1))
    value, unit = re.search(r"Latency\s+([0-9.]+)(us|ms|s)", output).groups()
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
    return rate, float(value) * scale


def add_other_decks(root, count, bundle):
    """`count` decks of other accounts, rows and files written directly."""
    digest = bundle_hash(bundle)
    rows = []
    bundles = os.path.join(root, "bundles")
    for number in range(count):
        deck = str(uuid.uuid4())
        owner = f"acct:other{number % OTHER_OWNERS}@example.org"
        rows.append((deck, owner, digest))
        directory = os.path.join(bundles, deck)
        os.makedirs(directory, mode=0o700)
        with open(os.path.join(directory, "content-r1.bundle"), "wb") as out:
            out.write(bundle)
    database = sqlite3.connect(os.path.join(root, "feruna-sync.sqlite3"), timeout=30)
    with database:
        database.executemany(
            "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
            "content_bundle_hash, deck_title) VALUES (?1, ?2, 'private', 1, ?3, 'Other')", rows)
        database.executemany(
            "INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES (?1, ?2)",
            [(deck, owner) for deck, owner, _ in rows])
    database.close()


class Server:
    """The server on `store` (its storage arguments; none for the memory store)."""

    def __init__(self, binary, store):
        self.binary, self.store, self.port, self.process = binary, store, free_port(), None

    def start(self):
        arguments = [self.binary, "--bind", f"127.0.0.1:{self.port}", *self.store]
        environment = dict(os.environ,
                           FERUNA_SYNC_MAX_CONCURRENT_REQUESTS=str(8 * CONNECTIONS))
        self.process = subprocess.Popen(arguments, env=environment, stdin=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        started = time.perf_counter()
        wait_for_server(self.port)
        request(self.port, "GET", "/api/v1/health")
        return time.perf_counter() - started

    def stop(self):
        self.process.kill()
        self.process.wait()


def filled_root(binary, root, size, bundle):
    """A stopped storage root holding `size` decks, one of them the measured account's,
    uploaded through the API; returns (token, deck)."""
    server = Server(binary, ["--storage-root", root])
    server.start()
    request(server.port, "GET", "/api/v1/decks")  # an older build creates the database here
    token = create_session(root)
    deck = str(uuid.uuid4())
    request(server.port, "POST", f"/api/v1/decks/{deck}/upload", token, {
        "X-Feruna-Visibility": "public", "X-Feruna-Content-Hash": bundle_hash(bundle),
        "X-Feruna-Content-Length": str(len(bundle))}, bundle)
    server.stop()
    add_other_decks(root, size - 1, bundle)
    return token, deck


def sqlite_store(binary, work, size, bundle):
    """A server on a storage root of `size` decks: (server, token, deck, start-up seconds)."""
    root = os.path.join(work, "root")
    token, deck = filled_root(binary, root, size, bundle)
    server = Server(binary, ["--storage-root", root])
    return server, token, deck, server.start()


class PostgresStores:
    """A private cluster whose databases get the same decks as the storage roots, copied in
    with the server's own import."""

    def __enter__(self):
        sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
        from postgres_cluster import PostgresCluster, find_bin_directory
        self.cluster = PostgresCluster().start() if find_bin_directory() else None
        return self

    def __exit__(self, *_):
        if self.cluster is not None:
            self.cluster.stop()

    def __call__(self, binary, work, size, bundle):
        root = os.path.join(work, "root")
        token, deck = filled_root(binary, root, size, bundle)
        url = self.cluster.create_database(f"decks{size}")
        subprocess.run([binary, "--import-storage-root", root, "--database-url", url],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        server = Server(binary, ["--database-url", url])
        return server, token, deck, server.start()


OWNER_KIND = "?kind=owner-study-history"


def measure(port, token, deck, seconds):
    return {"listing": wrk_figures(port, "/api/v1/me/decks", token, seconds),
            "download": wrk_figures(port, f"/api/v1/decks/{deck}/download", seconds=seconds),
            "owner download": wrk_figures(port, f"/api/v1/decks/{deck}/download{OWNER_KIND}",
                                          token, seconds),
            "health": wrk_figures(port, "/api/v1/health", seconds=seconds)}


def store_size_rows(binary, sizes, seconds, nginx_rate, store=sqlite_store, name="SQLite"):
    """Measures every size of one kind of store (`store` makes a server holding a size) and
    returns the printable rows (figure, measured, floor, ratio, goal); `nginx_rate()` gives
    nginx's small-file rate, taken next to each store."""
    bundle = small_bundle()
    rows, one_deck_rate = [], None
    for size in sizes:
        with tempfile.TemporaryDirectory() as work:
            server, token, deck, startup = store(binary, work, size, bundle)
            try:
                figures = measure(server.port, token, deck, seconds)
                floor = nginx_rate()
            finally:
                server.stop()
        rows.append((f"{name} start-up with {size} decks", f"{startup:.2f} s", "", None, ""))
        rate, latency = figures["listing"]
        if one_deck_rate is None:
            one_deck_rate = rate
        rows.append((f"{name} own listing, {size} decks, vs one-deck store (cost)",
                     f"{rate:.0f}/s {latency:.1f} ms", f"{one_deck_rate:.0f}/s",
                     one_deck_rate / max(rate, 0.001), "<= 2x"))
        for figure in ("listing", "download", "owner download", "health"):
            rows.append((f"{name} {figure} requests/s, {size} decks, vs nginx 34-byte file",
                         f"{figures[figure][0]:.0f}/s", f"{floor:.0f}/s",
                         figures[figure][0] / floor, ">= 0.5x"))
    return rows


def memory_store_rows(binary, seconds, nginx_rate):
    """The memory store (no storage root): its sessions come only from a login, so only its
    anonymous requests are measured, public listing and health, beside nginx's small file."""
    server = Server(binary, [])
    server.start()
    try:
        figures = {"public listing": wrk_figures(server.port, "/api/v1/decks", seconds=seconds),
                   "health": wrk_figures(server.port, "/api/v1/health", seconds=seconds)}
        floor = nginx_rate()
    finally:
        server.stop()
    rows = [(f"{name} requests/s, memory store, vs nginx 34-byte file", f"{rate:.0f}/s",
             f"{floor:.0f}/s", rate / floor, ">= 0.5x") for name, (rate, _) in figures.items()]
    return rows + [("owner download requests/s, memory store",
                    "skipped: its sessions come only from a login", "", None, "")]


def print_rows(rows):
    print(f"{'figure':<76} {'measured':>20} {'floor':>10} {'ratio':>7}  goal")
    for figure, measured, floor, ratio, goal in rows:
        if ratio is None:
            print(f"{figure:<76} {measured:>20}")
            continue
        bound = float(goal.split()[-1].rstrip("x"))
        met = ratio >= bound if goal.startswith(">=") else ratio <= bound
        print(f"{figure:<76} {measured:>20} {floor:>10} {ratio:>6.2f}x  {goal} "
              f"{'met' if met else 'NOT MET'}")


def run(binary, sizes, seconds):
    """Prints the rows of every store size beside nginx's small file."""
    from server_bench import Nginx
    with tempfile.TemporaryDirectory() as served:
        with open(os.path.join(served, "health.json"), "w") as out:
            out.write('{"status":"ok","storage":"sqlite"}')
        with Nginx(served) as nginx:
            if nginx.process is None or shutil.which("wrk") is None:
                print("store-size rows skipped: nginx or wrk missing")
                return

            def nginx_rate():
                return wrk_figures(nginx.port, "/health.json", seconds=seconds)[0]
            rows = (store_size_rows(binary, sizes, seconds, nginx_rate) +
                    memory_store_rows(binary, seconds, nginx_rate))
            with PostgresStores() as postgres:
                if postgres.cluster is None:
                    rows.append(("PostgreSQL rows", "skipped: PostgreSQL missing", "", None, ""))
                else:
                    rows += store_size_rows(binary, sizes, seconds, nginx_rate, postgres,
                                            "PostgreSQL")
            print_rows(rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("FERUNA_SERVER_BINARY", DEFAULT_BINARY))
    parser.add_argument("--sizes", default="1,10000,100000")
    parser.add_argument("--seconds", type=int, default=5)
    args = parser.parse_args()
    run(args.binary, [int(size) for size in args.sizes.split(",")], args.seconds)


if __name__ == "__main__":
    main()
