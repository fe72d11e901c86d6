#!/usr/bin/env python3
"""Uploads and downloads one generated study-history bundle against a server with a storage
root and reports throughput and the server's peak resident memory during the upload.

Usage: bench/sync_api_bench.py [--binary PATH] [--size-mib N]

The server is started here on a free loopback port with a temporary storage root; the
bearer session is written into its database in the digest form the store keeps.
"""

import argparse
import hashlib
import http.client
import os
import secrets
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import uuid
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_BINARY = os.path.join(HERE, "..", "build", "release", "feruna-sync-server")


def bundle_hash(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def make_study_bundle(path, size_mib):
    """Incompressible audio stored as is, so the bundle is about `size_mib` MiB."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as archive:
        archive.writestr("Bench.feruna-deck", "title=Bench\n:::\nq\n---\na\n===\n")
        for number in range(size_mib):
            archive.writestr(f"Bench/audio/{number:04}.mp3", os.urandom(1024 * 1024))
        archive.writestr("Bench.reviews.sqlite3", b"SQLite format 3\x00" + os.urandom(65536))
    with open(path, "rb") as source:
        return source.read()


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def request(port, method, target, token=None, headers=None, body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    all_headers = dict(headers or {})
    if token:
        all_headers["Authorization"] = f"Bearer {token}"
    started = time.monotonic()
    conn.request(method, target, body=body, headers=all_headers)
    response = conn.getresponse()
    data = response.read()
    elapsed = time.monotonic() - started
    conn.close()
    if response.status not in (200, 201):
        sys.exit(f"{method} {target}: {response.status} {data[:200]!r}")
    return data, elapsed


def wait_for_server(port):
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.05)
    sys.exit("server did not start")


def create_session(root):
    token = f"feruna_{secrets.token_hex(16)}_{secrets.token_hex(16)}"
    database = sqlite3.connect(os.path.join(root, "feruna-sync.sqlite3"), timeout=30)
    with database:
        database.execute("INSERT INTO auth_sessions (bearer_token, owner_identity, "
                         "created_at_unix_seconds) VALUES (?1, ?2, ?3)",
                         (bundle_hash(token.encode()), "acct:bench@example.org", int(time.time())))
    database.close()
    return token


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", default=os.environ.get("FERUNA_SERVER_BINARY", DEFAULT_BINARY))
    parser.add_argument("--size-mib", type=int, default=100)
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        bundle = make_study_bundle(os.path.join(work, "bundle.zip"), args.size_mib)
        root = os.path.join(work, "root")
        port = free_port()
        server = subprocess.Popen([args.binary, "--bind", f"127.0.0.1:{port}",
                                   "--storage-root", root],
                                  stdin=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for_server(port)
            request(port, "GET", "/api/v1/decks")
            token = create_session(root)
            baseline_kib = vm_hwm_kib(server.pid)
            deck = str(uuid.uuid4())
            _, upload_seconds = request(port, "POST", f"/api/v1/decks/{deck}/upload", token, {
                "X-Feruna-Visibility": "public",
                "X-Feruna-Study-History-Hash": bundle_hash(bundle),
                "X-Feruna-Study-History-Length": str(len(bundle))}, bundle)
            peak_kib = vm_hwm_kib(server.pid)
            owned, owner_seconds = request(
                port, "GET", f"/api/v1/decks/{deck}/download?kind=owner-study-history", token)
            shared, shared_seconds = request(port, "GET", f"/api/v1/decks/{deck}/download")
        finally:
            server.kill()
            server.wait()
    assert owned == bundle
    megabytes = len(bundle) / 1e6
    print(f"bundle: {len(bundle)} bytes (study history); shared bundle {len(shared)} bytes")
    print(f"upload:         {megabytes / upload_seconds:8.1f} MB/s ({upload_seconds:.2f} s)")
    print(f"owner download: {megabytes / owner_seconds:8.1f} MB/s ({owner_seconds:.2f} s)")
    print(f"shared download:{len(shared) / 1e6 / shared_seconds:8.1f} MB/s ({shared_seconds:.2f} s)")
    print(f"server peak RSS: {peak_kib / 1024:.1f} MiB after upload (before: "
          f"{baseline_kib / 1024:.1f} MiB), {peak_kib * 1024 / len(bundle):.2f} x body size")


if __name__ == "__main__":
    main()
