"""Clients, bundles and sessions for the sync API end-to-end tests.

The same test cases run against two servers: the real binary with a storage root, whose
sessions the test writes into the server's SQLite database the way the store keeps them
(only the token's "sha256:" digest), and the accept loop in-process over the memory store
(tests/e2e/memory_store_api_test.cpp), whose sessions are created through the store and
handed over in FERUNA_E2E_MEMORY_SESSIONS.
"""

import hashlib
import io
import json
import os
import re
import secrets
import select
import socket
import sqlite3
import tempfile
import time
import zipfile

from server_process import ServerProcess, read_to_end

READ_TIMEOUT_SECONDS = 60
MAX_BUNDLE_BYTES = 1048576
MAX_DECKS_PER_OWNER = 3
# Each case uses owners of its own, so that the deck quota and session counts of one case
# do not depend on another.
OWNERS = ("ann", "bob", "cat", "dan", "eve", "fay", "gus", "hal", "ivy", "lou", "max", "ned")
TOKENS_PER_OWNER = 4


def owner(name):
    return f"acct:{name}@example.org"


def bundle_hash(data):
    return "sha256:" + hashlib.sha256(data).hexdigest()


def new_bearer_token():
    return f"feruna_{secrets.token_hex(16)}_{secrets.token_hex(16)}"


def deck_text(title):
    return (f"deck_version=2\ntitle={title}\n:::\nto eat\n---\ncomer\n=1=\n"
            "to drink\n---\nbeber\n=2i=\n")


def make_bundle(title="Spanish verbs", stem="Spanish", study_history=False):
    """A valid bundle made by Python's zipfile: deck file, one managed MP3, optional reviews."""
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr(f"{stem}.feruna-deck", deck_text(title))
        archive.writestr(f"{stem}/audio/a.mp3", b"ID3" + bytes(range(256)) * 4)
        archive.writestr(f"{stem}/audio-manifest.tsv", "version\t1\naudio/a.mp3\tcomer\n")
        if study_history:
            archive.writestr(f"{stem}.reviews.sqlite3", b"SQLite format 3\x00" + b"r" * 2048)
    return buffer.getvalue()


def zip_entries(data):
    with zipfile.ZipFile(io.BytesIO(data)) as archive:
        return {info.filename: archive.read(info) for info in archive.infolist()}


class Response:
    def __init__(self, raw):
        head, _, self.body = raw.partition(b"\r\n\r\n")
        lines = head.decode().split("\r\n")
        self.status_line = lines[0]
        self.status = int(lines[0].split(" ")[1])
        self.header_lines = lines[1:]
        self.headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(": ")
            self.headers[name.lower()] = value

    def text(self):
        return self.body.decode()


def wire_text(code, reason, body, content_type="text/plain; charset=utf-8", extra=()):
    """The exact bytes of an answer with the default header and a content type."""
    body = body.encode() if isinstance(body, str) else body
    head = [f"HTTP/1.1 {code} {reason}", f"Content-Length: {len(body)}", "Connection: close",
            "cache-control: no-store", f"content-type: {content_type}", *extra]
    return ("\r\n".join(head) + "\r\n\r\n").encode() + body


def wire_json(code, reason, body):
    return wire_text(code, reason, body, "application/json; charset=utf-8")


class LogReader:
    """Reads whole lines from the server's standard error."""

    def __init__(self, fd):
        self.fd = fd

    def line(self):
        line = b""
        deadline = time.monotonic() + READ_TIMEOUT_SECONDS
        while not line.endswith(b"\n"):
            ready, _, _ = select.select([self.fd], [], [], max(deadline - time.monotonic(), 0))
            if not ready:
                raise AssertionError(f"server wrote no full log line in time: {line!r}")
            byte = os.read(self.fd, 1)
            if not byte:
                raise AssertionError(f"server log ended: {line!r}")
            line += byte
        return line.decode()[:-1]

    def line_for(self, deck):
        """The next line about `deck`; lines about other decks, left over by an earlier
        failed case, are skipped so that one failure does not spread to other cases."""
        while True:
            line = self.line()
            if f" deck_uuid={deck} " in line:
                return line


class ApiServer:
    """What the test cases need from a server: its port, sessions and log lines."""

    port = None
    log = None
    storage_root = None

    def session(self, name):
        raise NotImplementedError

    def exchange(self, data):
        with socket.create_connection(("127.0.0.1", self.port), timeout=READ_TIMEOUT_SECONDS) as conn:
            conn.sendall(data)
            return read_to_end(conn)

    def call(self, method, target, token=None, headers=(), body=b"", authorization=None):
        """One request over a raw socket; returns the raw answer bytes."""
        lines = [f"{method} {target} HTTP/1.1", "Host: 127.0.0.1"]
        if authorization is not None:
            lines.append(f"Authorization: {authorization}")
        elif token is not None:
            lines.append(f"Authorization: Bearer {token}")
        lines += [f"{name}: {value}" for name, value in headers]
        if body or method == "POST":
            lines.append(f"Content-Length: {len(body)}")
        return self.exchange(("\r\n".join(lines) + "\r\n\r\n").encode() + body)


class PersistentServer(ApiServer):
    """The real binary with a storage root; sessions are written into its database."""

    def __init__(self, extra_env=None, arguments=()):
        self.directory = tempfile.TemporaryDirectory()
        self.storage_root = os.path.join(self.directory.name, "root")
        self.process = ServerProcess(
            ["--storage-root", self.storage_root, *arguments],
            extra_env={"FERUNA_SYNC_MAX_BUNDLE_BYTES": str(MAX_BUNDLE_BYTES),
                       "FERUNA_SYNC_MAX_DECKS_PER_OWNER": str(MAX_DECKS_PER_OWNER),
                       **(extra_env or {})})
        self.port = self.process.port
        self.log = LogReader(self.process.process.stderr.fileno())
        # The first operation that touches storage creates the database and its schema.
        assert Response(self.call("GET", "/api/v1/decks")).status == 200

    def session(self, name):
        token = new_bearer_token()
        database = sqlite3.connect(os.path.join(self.storage_root, "feruna-sync.sqlite3"),
                                   timeout=30)
        with database:
            database.execute(
                "INSERT INTO auth_sessions (bearer_token, owner_identity, created_at_unix_seconds)"
                " VALUES (?1, ?2, ?3)",
                (bundle_hash(token.encode()), owner(name), int(time.time())))
        database.close()
        return token

    def stop(self):
        self.process.stop()
        self.directory.cleanup()


class MemoryServer(ApiServer):
    """The in-process server of memory_store_api_test.cpp, described by its environment."""

    def __init__(self):
        self.port = int(os.environ["FERUNA_E2E_MEMORY_PORT"])
        self.log = LogReader(int(os.environ["FERUNA_E2E_MEMORY_LOG_FD"]))
        self.tokens = json.loads(os.environ["FERUNA_E2E_MEMORY_SESSIONS"])
        assert set(self.tokens) == {owner(name) for name in OWNERS}

    def session(self, name):
        return self.tokens[owner(name)].pop()

    def stop(self):
        pass


def elapsed_pattern(line_without_elapsed):
    return re.compile(re.escape(line_without_elapsed) + r" elapsed_ms=\d+")
