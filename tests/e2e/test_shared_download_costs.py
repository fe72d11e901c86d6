"""What a shared download of a large deck kept with its study history costs the server beyond
the bytes it sends: a client that leaves early stops the derivation soon after, rather than
letting it run through the whole archive unread, and several clients at once do not each keep
the whole stored file resident."""

import os
import socket
import tempfile
import threading
import time
import unittest

from large_bundles import (SANITIZER_OPTIONS, open_files_in, status_kib, study_history_bundle,
                           text_study_history_bundle)
from postgres_cluster import find_bin_directory
from storage_load import (RootServer, create_session, request,
                          start_postgres_server, upload_public_study_history)
from sync_api_support import bundle_hash

TEXT_BYTES = 128 * 1024 * 1024
AUDIO_BYTES = 64 * 1024 * 1024
ABANDONED = 4
CLIENTS = 4
SOCKET_TIMEOUT_SECONDS = 120
LOG_WAIT_SECONDS = 300
ENV = {"ASAN_OPTIONS": SANITIZER_OPTIONS,
       "FERUNA_SYNC_MAX_BUNDLE_BYTES": str(TEXT_BYTES),
       "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": str(2 * TEXT_BYTES),
       "FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(4 * TEXT_BYTES)}
CUT_LINE = b"could not write HTTP response"


def cpu_ticks(pid):
    """The process's user and system CPU time so far, all threads, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def shared_download_socket(port, deck):
    """A shared download's connection and what was read of it: its head and some body. The
    client's receive window is kept small, so that the server cannot send far ahead."""
    conn = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 64 * 1024)
    conn.settimeout(SOCKET_TIMEOUT_SECONDS)
    conn.connect(("127.0.0.1", port))
    conn.sendall(f"GET /api/v1/decks/{deck}/download HTTP/1.1\r\n"
                 "Host: 127.0.0.1\r\n\r\n".encode())
    received = b""
    while b"\r\n\r\n" not in received or len(received) < 128 * 1024:
        piece = conn.recv(65536)
        if not piece:
            raise AssertionError(f"ended early: {received[:300]!r}")
        received += piece
    if not received.startswith(b"HTTP/1.1 200 OK\r\n"):
        raise AssertionError(received[:300])
    return conn, received


def read_to_end(conn, into):
    """Reads the connection to its end into the list `into`."""
    with conn:
        while piece := conn.recv(1 << 20):
            into.append(piece)


class SharedDownloadCases:
    """Helpers and the resident-memory case, run against the store a subclass starts in setUp
    (self.server, self.token)."""

    def upload_public(self, bundle):
        deck, answer, listed = upload_public_study_history(self.server.port, self.token, bundle)
        self.assertEqual(answer.status, 201, answer.body)
        return deck, listed

    def shared_download(self, deck, listed):
        answer = request(self.server.port, "GET", f"/api/v1/decks/{deck}/download")
        self.assertEqual(answer.status, 200)
        self.assertEqual(bundle_hash(answer.body), listed["content_bundle_hash"])
        self.assertEqual(answer.headers["content-length"], str(len(answer.body)))
        return answer

    def test_concurrent_downloads_do_not_each_keep_the_stored_file_resident(self):
        bundle = study_history_bundle(AUDIO_BYTES, entries=32)
        deck, listed = self.upload_public(bundle)
        whole = self.shared_download(deck, listed)
        pid = self.server.pid()
        idle_kib = status_kib(pid, "VmRSS")
        # Resets the peak (VmHWM) to what is resident now.
        with open(f"/proc/{pid}/clear_refs", "w") as clear_refs:
            clear_refs.write("5")
        # Every client has its head before any reads on: all derivations are in flight at once.
        started = [shared_download_socket(self.server.port, deck) for _ in range(CLIENTS)]
        bodies = [[received] for _, received in started]
        readers = [threading.Thread(target=read_to_end, args=(conn, body))
                   for (conn, _), body in zip(started, bodies)]
        for reader in readers:
            reader.start()
        for reader in readers:
            reader.join()
        peak_kib = status_kib(pid, "VmHWM") - idle_kib
        for body in bodies:
            received = b"".join(body)
            self.assertEqual(received[received.index(b"\r\n\r\n") + 4:], whole.body)
        # Each map left whole would be CLIENTS x the stored file at the end; dropped behind
        # each derivation, a map holds a few MiB.
        source_kib = len(bundle) // 1024
        self.assertLess(peak_kib, CLIENTS * source_kib // 3, (peak_kib, source_kib))



class SqliteSharedDownloadCosts(SharedDownloadCases, unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = os.path.join(directory.name, "root")
        self.log_path = os.path.join(directory.name, "server.log")
        self.server = RootServer(self.root, self.log_path, ENV)
        self.server.start()
        self.addCleanup(self.server.kill)
        # The first request opens the store, which makes the database.
        self.assertEqual(request(self.server.port, "GET", "/api/v1/decks").status, 200)
        self.token = create_session(self.root, "ann")

    def wait_for_cut_connections(self, count):
        """Waits until the server has logged `count` connections cut while sending: each is
        logged once its body's derivation has returned."""
        deadline = time.monotonic() + LOG_WAIT_SECONDS
        while True:
            with open(self.log_path, "rb") as log:
                cut = log.read().count(CUT_LINE)
            if cut >= count:
                return
            if time.monotonic() > deadline:
                raise AssertionError(f"{cut} of {count} cut connections logged")
            time.sleep(0.05)

    def held_bundle_files(self):
        """The server's descriptors and maps of stored bundle files."""
        bundles = os.path.join(self.root, "bundles")
        with open(f"/proc/{self.server.pid()}/maps") as maps:
            mapped = [line for line in maps if bundles in line]
        return open_files_in(self.server.pid(), bundles) + mapped

    def wait_until_no_bundle_file_is_held(self):
        """A body gives its map back just after its connection's log line."""
        deadline = time.monotonic() + LOG_WAIT_SECONDS
        while held := self.held_bundle_files():
            if time.monotonic() > deadline:
                raise AssertionError(held)
            time.sleep(0.05)

    def test_a_client_that_leaves_early_stops_the_derivation(self):
        deck, listed = self.upload_public(text_study_history_bundle(TEXT_BYTES))
        pid = self.server.pid()
        before = cpu_ticks(pid)
        whole = self.shared_download(deck, listed)
        whole_ticks = cpu_ticks(pid) - before
        before = cpu_ticks(pid)
        for left in range(1, ABANDONED + 1):
            conn, _ = shared_download_socket(self.server.port, deck)
            # The body holds the stored file's map while it is sent...
            self.assertTrue(self.held_bundle_files())
            conn.close()
            self.wait_for_cut_connections(left)
        abandoned_ticks = cpu_ticks(pid) - before
        # Run to their end, the abandoned derivations would cost about ABANDONED whole ones;
        # stopped, each costs what was sent before the close and the entries in flight.
        self.assertLess(abandoned_ticks, whole_ticks, (abandoned_ticks, whole_ticks))
        # ...and gives it back once stopped.
        self.wait_until_no_bundle_file_is_held()
        for _ in range(2):
            again = self.shared_download(deck, listed)
            self.assertEqual((again.headers, again.body), (whole.headers, whole.body))


@unittest.skipIf(find_bin_directory() is None, "PostgreSQL is not installed")
class PostgresSharedDownloadCosts(SharedDownloadCases, unittest.TestCase):
    """A large bundle is copied to a file without a name in TMPDIR and derived from its map."""

    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        _, self.server, self.token = start_postgres_server(
            self, "costs", directory.name, ENV)

if __name__ == "__main__":
    unittest.main()
