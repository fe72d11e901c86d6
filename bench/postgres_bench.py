#!/usr/bin/env python3
"""The PostgreSQL store beside the SQLite store on one machine, in one run: upload and owner
download of one generated content bundle (100 MiB of stored incompressible audio by
default) and a series of small listing requests, through the real server over loopback.
Prints each figure for both stores and the PostgreSQL / SQLite time ratio (goal: 1.5 or
less).

Usage: bench/postgres_bench.py [--binary PATH] [--size-mib N] [--listings N] [--runs N]
                               [--seconds N]

Then the owner's authenticated downloads of a small private deck on each store, by wrk (one
request per connection), beside nginx serving a 34-byte file in the same run.

The database is a private PostgreSQL cluster started here (tests/e2e/postgres_cluster.py,
fsync off as for the tests; the SQLite root is on the same disk with its default settings).
"""

import argparse
import os
import secrets
import shutil
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))
from postgres_cluster import MISSING, PostgresCluster, find_bin_directory  # noqa: E402
from sync_api_bench import bundle_hash, create_session, free_port, wait_for_server  # noqa: E402
from sync_api_bench import request as timed  # noqa: E402
import store_size_bench  # noqa: E402
from server_bench import Nginx  # noqa: E402

DEFAULT_BINARY = os.path.join(HERE, "..", "build", "release", "feruna-sync-server")
OWNER = "acct:bench@example.org"


def make_content_bundle(size_mib):
    path = os.path.join(tempfile.gettempdir(), f"feruna-bench-{os.getpid()}.zip")
    try:
        with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
            archive.writestr("Bench.feruna-deck", "title=Bench\n:::\nq\n---\na\n===\n")
            for number in range(size_mib):
                archive.writestr(f"Bench/audio/{number:04}.mp3", os.urandom(1024 * 1024))
        with open(path, "rb") as source:
            return source.read()
    finally:
        os.unlink(path)


def start_server(binary, store_arguments):
    port = free_port()
    server = subprocess.Popen([binary, "--bind", f"127.0.0.1:{port}", *store_arguments],
                              stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_server(port)
    except SystemExit:
        server.kill()
        raise
    return server, port


def measure(port, token, bundle, listings):
    """(upload seconds, download seconds, seconds per listing) for one new deck."""
    deck = str(uuid.uuid4())
    _, upload_seconds = timed(port, "POST", f"/api/v1/decks/{deck}/upload", token, {
        "X-Feruna-Visibility": "public", "X-Feruna-Content-Hash": bundle_hash(bundle),
        "X-Feruna-Content-Length": str(len(bundle))}, bundle)
    downloaded, download_seconds = timed(port, "GET", f"/api/v1/decks/{deck}/download")
    assert downloaded == bundle
    listing_seconds = 0.0
    for number in range(listings):
        target = "/api/v1/me/decks" if number % 2 else "/api/v1/decks"
        listing_seconds += timed(port, "GET", target, token)[1]
    timed(port, "DELETE", f"/api/v1/decks/{deck}", token)
    return upload_seconds, download_seconds, listing_seconds / listings


def postgres_session(cluster, database):
    token = f"feruna_{secrets.token_hex(16)}_{secrets.token_hex(16)}"
    cluster.psql(database, "INSERT INTO auth_sessions (bearer_token, owner_identity, "
                 f"created_at_unix_seconds) VALUES ('{bundle_hash(token.encode())}', "
                 f"'{OWNER}', {int(time.time())})")
    return token


def small_download_rows(stores, seconds):
    """The owner's authenticated download of a small private deck on each store (name, port,
    token), by wrk with one request per connection, beside nginx's 34-byte file, in turns."""
    bundle = store_size_bench.small_bundle()
    targets = []
    for name, port, token in stores:
        deck = str(uuid.uuid4())
        timed(port, "POST", f"/api/v1/decks/{deck}/upload", token, {
            "X-Feruna-Visibility": "private", "X-Feruna-Content-Hash": bundle_hash(bundle),
            "X-Feruna-Content-Length": str(len(bundle))}, bundle)
        targets.append((name, port, token,
                        f"/api/v1/decks/{deck}/download{store_size_bench.OWNER_KIND}"))
    with tempfile.TemporaryDirectory() as served:
        with open(os.path.join(served, "health.json"), "w") as out:
            out.write('{"status":"ok","storage":"sqlite"}')
        with Nginx(served) as nginx:
            if nginx.process is None or shutil.which("wrk") is None:
                return [("small-deck owner downloads", "skipped: nginx or wrk missing", "", None,
                         "")]
            rows = []
            for name, port, token, target in targets:
                rate = store_size_bench.wrk_figures(port, target, token, seconds)[0]
                floor = store_size_bench.wrk_figures(nginx.port, "/health.json",
                                                     seconds=seconds)[0]
                rows.append((f"owner download requests/s, small deck, {name}, vs nginx",
                             f"{rate:.0f}/s", f"{floor:.0f}/s", rate / floor, ">= 0.5x"))
            return rows


def best(runs):
    return [min(run[i] for run in runs) for i in range(3)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("FERUNA_SERVER_BINARY", DEFAULT_BINARY))
    parser.add_argument("--size-mib", type=int, default=100)
    parser.add_argument("--listings", type=int, default=200)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seconds", type=int, default=5, help="of each wrk run")
    args = parser.parse_args()
    if find_bin_directory() is None:
        sys.exit(MISSING)
    bundle = make_content_bundle(args.size_mib)
    cluster = PostgresCluster().start()
    sqlite_server = postgres_server = None
    try:
        with tempfile.TemporaryDirectory() as work:
            root = os.path.join(work, "root")
            sqlite_server, sqlite_port = start_server(args.binary, ["--storage-root", root])
            timed(sqlite_port, "GET", "/api/v1/decks")  # creates the database
            sqlite_token = create_session(root)
            url = cluster.create_database("bench")
            postgres_server, postgres_port = start_server(args.binary, ["--database-url", url])
            postgres_token = postgres_session(cluster, "bench")
            # Alternating runs, so that load from elsewhere on the machine hits both alike.
            sqlite_runs, postgres_runs = [], []
            for _ in range(args.runs):
                sqlite_runs.append(measure(sqlite_port, sqlite_token, bundle, args.listings))
                postgres_runs.append(measure(postgres_port, postgres_token, bundle, args.listings))
            download_rows = small_download_rows(
                [("sqlite", sqlite_port, sqlite_token),
                 ("postgresql", postgres_port, postgres_token)], args.seconds)
    finally:
        for server in (sqlite_server, postgres_server):
            if server:
                server.kill()
                server.wait()
        cluster.stop()
    megabytes = len(bundle) / 1e6
    sqlite_best, postgres_best = best(sqlite_runs), best(postgres_runs)
    print(f"bundle: {len(bundle)} bytes (content); best of {args.runs} runs; "
          f"{args.listings} listings per run")
    print(f"{'measure':<18}{'sqlite':>16}{'postgresql':>16}{'ratio':>8}")
    names = ("upload", "owner download", "listing")
    for name, sqlite_seconds, postgres_seconds in zip(names, sqlite_best, postgres_best):
        if name == "listing":
            figures = [f"{s * 1000:.2f} ms" for s in (sqlite_seconds, postgres_seconds)]
        else:
            figures = [f"{megabytes / s:.1f} MB/s" for s in (sqlite_seconds, postgres_seconds)]
        ratio = postgres_seconds / sqlite_seconds
        print(f"{name:<18}{figures[0]:>16}{figures[1]:>16}{ratio:>8.2f}")
    print()
    store_size_bench.print_rows(download_rows)


if __name__ == "__main__":
    main()
