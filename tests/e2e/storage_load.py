"""Load on one storage root: the real binary restarted at will, clients of the sync API that
never raise on a failed exchange, distinct bundles, and a look at the bundle tree.

The server's log goes to a file, not a pipe, so that a long run cannot block it on a full
pipe; readiness is seen by connecting.
"""

import http.client
import io
import json
import os
import random
import socket
import sqlite3
import subprocess
import time
import uuid
import zipfile

from postgres_cluster import PostgresCluster
from server_process import BINARY, clean_environment, free_port
from sync_api_support import bundle_hash, deck_text, new_bearer_token, owner

REQUEST_TIMEOUT_SECONDS = 60
START_TIMEOUT_SECONDS = 30
DATABASE = "feruna-sync.sqlite3"


class RootServer:
    """The server binary on a storage root (or, with `store_arguments`, on the store those
    arguments choose); start() and kill() may alternate."""

    def __init__(self, storage_root, log_path, extra_env=None, preexec_fn=None,
                 store_arguments=None):
        self.storage_root = storage_root
        self.store_arguments = store_arguments or ["--storage-root", storage_root]
        self.log_path = log_path
        self.extra_env = extra_env or {}
        self.preexec_fn = preexec_fn
        self.port = free_port()
        self.process = None

    def start(self):
        with open(self.log_path, "ab") as log:
            self.process = subprocess.Popen(
                [BINARY, "--bind", f"127.0.0.1:{self.port}", *self.store_arguments],
                env=clean_environment(self.extra_env), stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL, stderr=log, preexec_fn=self.preexec_fn)
        deadline = time.monotonic() + START_TIMEOUT_SECONDS
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise AssertionError(f"server ended at start with {self.process.returncode}")
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return
            except OSError:
                time.sleep(0.02)
        raise AssertionError("server did not accept connections in time")

    def kill(self):
        """SIGKILL, as a crash or an out-of-memory kill would end it."""
        if self.process and self.process.poll() is None:
            self.process.kill()
        if self.process:
            self.process.wait(timeout=30)

    def pid(self):
        return self.process.pid

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.kill()


def start_postgres_server(test, database, directory, extra_env):
    """For `test`: a PostgreSQL cluster of its own, a server on its database `database` (log in
    `directory`) and a session of owner("ann"); all are stopped by the test's cleanups.
    Returns (cluster, server, token)."""
    cluster = PostgresCluster().start()
    test.addCleanup(cluster.stop)
    url = cluster.create_database(database)
    server = RootServer(None, os.path.join(directory, "server.log"), extra_env,
                        store_arguments=["--database-url", url])
    server.start()
    test.addCleanup(server.kill)
    token = new_bearer_token()
    cluster.psql(database, "INSERT INTO auth_sessions (bearer_token, owner_identity, "
                 f"created_at_unix_seconds) VALUES ('{bundle_hash(token.encode())}', "
                 f"'{owner('ann')}', {int(time.time())})")
    return cluster, server, token


class Answer:
    """A status, headers (lower-case names) and body, or status None when the exchange
    failed (the server died)."""

    def __init__(self, status=None, body=b"", headers=None):
        self.status = status
        self.body = body
        self.headers = headers or {}

    def __repr__(self):
        return f"{self.status} {self.body[:200]!r}"

    def json(self):
        return json.loads(self.body)


def request(port, method, target, token=None, headers=(), body=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_TIMEOUT_SECONDS)
    try:
        all_headers = dict(headers)
        if token is not None:
            all_headers["Authorization"] = f"Bearer {token}"
        conn.request(method, target, body=body, headers=all_headers)
        response = conn.getresponse()
        return Answer(response.status, response.read(),
                      {name.lower(): value for name, value in response.getheaders()})
    except (OSError, http.client.HTTPException):
        return Answer()
    finally:
        conn.close()


def upload(port, token, deck, content, expected=None):
    headers = [("X-Feruna-Visibility", "public"),
               ("X-Feruna-Content-Hash", bundle_hash(content)),
               ("X-Feruna-Content-Length", str(len(content)))]
    if expected is not None:
        headers.append(("X-Feruna-Expected-Revision", expected))
    return request(port, "POST", f"/api/v1/decks/{deck}/upload", token, headers, content)


def upload_public_study_history(port, token, bundle):
    """Uploads `bundle` as a new public deck kept with its study history: (deck, answer,
    the deck's listing as JSON, or None when the upload was refused)."""
    deck = new_deck()
    answer = request(port, "POST", f"/api/v1/decks/{deck}/upload", token,
                     [("X-Feruna-Visibility", "public"),
                      ("X-Feruna-Study-History-Hash", bundle_hash(bundle)),
                      ("X-Feruna-Study-History-Length", str(len(bundle)))], bundle)
    listed = request(port, "GET", f"/api/v1/decks/{deck}").json() if answer.status == 201 else None
    return deck, answer, listed


def download(port, deck):
    return request(port, "GET", f"/api/v1/decks/{deck}/download")


def delete(port, token, deck):
    return request(port, "DELETE", f"/api/v1/decks/{deck}", token)


def list_own(port, token):
    return request(port, "GET", "/api/v1/me/decks", token)


def list_public(port):
    return request(port, "GET", "/api/v1/decks")


def make_bundle(label, filler_bytes):
    """A valid content bundle whose bytes no other label shares; `filler_bytes` of
    incompressible audio make the writes take long enough for races to happen."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("Deck.feruna-deck", deck_text(label))
        archive.writestr("Deck/audio/a.mp3", b"ID3" + random.randbytes(filler_bytes))
        archive.writestr("Deck/audio-manifest.tsv", "version\t1\naudio/a.mp3\tcomer\n")
    return buffer.getvalue()


def new_deck():
    return str(uuid.uuid4())


def create_session(storage_root, name):
    """A bearer token for owner(name), written into the database as the store keeps it."""
    token = new_bearer_token()
    database = sqlite3.connect(os.path.join(storage_root, DATABASE), timeout=30)
    with database:
        database.execute(
            "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds)"
            " VALUES (?1, ?2, ?3)", (bundle_hash(token.encode()), owner(name), int(time.time())))
    database.close()
    return token


def integrity_check(storage_root):
    database = sqlite3.connect(os.path.join(storage_root, DATABASE), timeout=30)
    try:
        return database.execute("PRAGMA integrity_check").fetchall()
    finally:
        database.close()


def add_decks_directly(storage_root, count, name):
    """`count` unlisted decks of owner(name) at revision 1, their rows and bundle files
    written straight into the stopped server's root; returns {deck: bundle}. They share one
    bundle, so that making them is quick."""
    content = make_bundle(f"direct {name}", 64)
    decks = {new_deck(): content for _ in range(count)}
    for deck, content in decks.items():
        directory = os.path.join(storage_root, "bundles", deck)
        os.makedirs(directory, mode=0o700)
        with open(os.path.join(directory, "content-r1.bundle"), "wb") as out:
            out.write(content)
    database = sqlite3.connect(os.path.join(storage_root, DATABASE), timeout=30)
    with database:
        database.executemany(
            "INSERT INTO decks (deck_uuid, owner_identity, visibility, revision, "
            "content_bundle_hash) VALUES (?1, ?2, 'unlisted', 1, ?3)",
            [(deck, owner(name), bundle_hash(content)) for deck, content in decks.items()])
        database.executemany(
            "INSERT INTO deck_identity_owners (deck_uuid, owner_identity) VALUES (?1, ?2)",
            [(deck, owner(name)) for deck in decks])
    database.close()
    return decks


def tree_entries(storage_root):
    """(temporary files, tombstones, files per deck directory) of the bundle tree; each
    temporary file and tombstone as (path, pid)."""
    bundles = os.path.join(storage_root, "bundles")
    temporaries, tombstones, decks = [], [], {}
    if not os.path.isdir(bundles):
        return temporaries, tombstones, decks
    for name in os.listdir(bundles):
        path = os.path.join(bundles, name)
        if name.startswith(".delete-"):
            tombstones.append((path, int(name[45:].split("-")[0])))
            continue
        decks[name] = sorted(os.listdir(path))
        for file_name in decks[name]:
            if file_name.startswith(".upload-"):
                temporaries.append((os.path.join(path, file_name),
                                    int(file_name[len(".upload-"):].split("-")[0])))
    return temporaries, tombstones, decks
