"""An upload's body goes to a spool file as it arrives, on SQLite (a temporary file in the
deck's directory) and on PostgreSQL (a file without a name in the server's TMPDIR): an upload
that is refused or whose client leaves mid-body leaves no file behind, and several large
uploads at once do not hold their bodies in the server's memory."""

import os
import random
import socket
import tempfile
import threading
import time
import unittest

from large_bundles import SANITIZER_OPTIONS, open_files_in, status_kib, study_history_bundle
from postgres_cluster import find_bin_directory
from server_process import read_to_end
from storage_load import RootServer, create_session, new_deck, start_postgres_server
from sync_api_support import Response, bundle_hash

# Well above what one upload holds at a time (a body piece, the derivation's entries in
# flight, the mapped pages its readers have not passed yet), so the bound below is about
# the bodies.
LARGE_BUNDLE_BYTES = 40 * 1024 * 1024
CONCURRENT_UPLOADS = 4
WAIT_SECONDS = 60
ENV = {"ASAN_OPTIONS": SANITIZER_OPTIONS,
       "FERUNA_SYNC_MAX_BUNDLE_BYTES": str(2 * LARGE_BUNDLE_BYTES),
       "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": str(8 * LARGE_BUNDLE_BYTES),
       "FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(64 * LARGE_BUNDLE_BYTES)}


def upload_head(token, deck, bundle, declared_hash=None):
    lines = [f"POST /api/v1/decks/{deck}/upload HTTP/1.1", "Host: 127.0.0.1",
             f"Authorization: Bearer {token}", "X-Feruna-Visibility: private",
             f"X-Feruna-Study-History-Hash: {declared_hash or bundle_hash(bundle)}",
             f"X-Feruna-Study-History-Length: {len(bundle)}", f"Content-Length: {len(bundle)}"]
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def wait_until(check):
    """Waits for `check` to hold (removals may follow the answer by a moment)."""
    deadline = time.monotonic() + WAIT_SECONDS
    while not check() and time.monotonic() < deadline:
        time.sleep(0.05)
    return check()


class SpoolCases:
    """The cases, run against the store a subclass starts in setUp (self.server, self.token)
    with leftovers() listing what the store's spools left behind."""

    def send(self, data):
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_SECONDS) as conn:
            conn.sendall(data)
            return Response(read_to_end(conn))

    def test_a_client_that_leaves_mid_body_leaves_no_file(self):
        bundle = study_history_bundle(4 * 1024 * 1024, entries=8)
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=WAIT_SECONDS) as conn:
            conn.sendall(upload_head(self.token, new_deck(), bundle) + bundle[:len(bundle) // 2])
            # The half that was sent is in the spool before the client leaves.
            self.assertTrue(wait_until(lambda: self.spooled_bytes() >= len(bundle) // 4))
        self.assertTrue(wait_until(lambda: not self.leftovers()), self.leftovers())

    def test_refused_bundles_leave_no_file(self):
        bundle = study_history_bundle(1024 * 1024, entries=4)
        not_a_zip = b"PK\x03\x04" + random.randbytes(len(bundle))
        cases = [("declared hash differs", upload_head(self.token, new_deck(), bundle,
                                                       bundle_hash(b"other")) + bundle, 400),
                 ("not a ZIP archive", upload_head(self.token, new_deck(), not_a_zip) + not_a_zip,
                  400)]
        for name, request, status in cases:
            with self.subTest(name):
                answer = self.send(request)
                self.assertEqual(answer.status, status, answer.body)
                self.assertEqual(self.leftovers(), [])

    def test_concurrent_large_uploads_do_not_hold_their_bodies_in_memory(self):
        bundles = [study_history_bundle(LARGE_BUNDLE_BYTES) for _ in range(CONCURRENT_UPLOADS)]
        connections = [socket.create_connection(("127.0.0.1", self.server.port),
                                                timeout=WAIT_SECONDS)
                       for _ in bundles]
        answers = [None] * len(bundles)

        def finish(i):
            connections[i].sendall(bundles[i][len(bundles[i]) // 2:])
            answers[i] = Response(read_to_end(connections[i]))

        try:
            # Every body is half sent before any is finished: all are in flight at once.
            for conn, bundle in zip(connections, bundles):
                conn.sendall(upload_head(self.token, new_deck(), bundle) +
                             bundle[:len(bundle) // 2])
            threads = [threading.Thread(target=finish, args=(i,)) for i in range(len(bundles))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            for conn in connections:
                conn.close()
        self.assertEqual([answer.status for answer in answers], [201] * len(bundles),
                         [answer.body for answer in answers])
        bodies_kib = sum(len(bundle) for bundle in bundles) // 1024
        peak_kib = status_kib(self.server.pid(), "VmHWM")
        # The bodies alone would be 160 MiB; the server without any is about 16 MiB.
        self.assertLess(peak_kib, self.idle_kib + bodies_kib // 2, (peak_kib, self.idle_kib))


class SqliteSpool(SpoolCases, unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = os.path.join(directory.name, "root")
        self.server = RootServer(self.root, os.path.join(directory.name, "server.log"), ENV)
        self.server.start()
        self.addCleanup(self.server.kill)
        self.assertEqual(self.send(b"GET /api/v1/decks HTTP/1.1\r\n\r\n").status, 200)
        self.token = create_session(self.root, "ann")
        self.idle_kib = status_kib(self.server.pid(), "VmHWM")

    def bundle_tree_files(self):
        found = []
        for directory, _, files in os.walk(os.path.join(self.root, "bundles")):
            found += [os.path.join(directory, name) for name in files]
        return found

    def spooled_bytes(self):
        return sum(os.path.getsize(path) for path in self.bundle_tree_files()
                   if path.endswith(".tmp"))

    def leftovers(self):
        """Files and deck directories: a refused upload of a new deck leaves neither."""
        bundles = os.path.join(self.root, "bundles")
        return self.bundle_tree_files() + (os.listdir(bundles) if os.path.isdir(bundles) else [])


@unittest.skipIf(find_bin_directory() is None, "PostgreSQL is not installed")
class PostgresSpool(SpoolCases, unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.spool_directory = os.path.join(directory.name, "spool")
        os.mkdir(self.spool_directory)
        # One owner's uploads wait for each other's transaction; under a sanitizer on a busy
        # machine four 40 MiB ones may take longer than the default wait.
        _, self.server, self.token = start_postgres_server(
            self, "spool", directory.name,
            {**ENV, "TMPDIR": self.spool_directory,
             "FERUNA_SYNC_DATABASE_WAIT_SECONDS": str(WAIT_SECONDS)})
        self.assertEqual(self.send(b"GET /api/v1/decks HTTP/1.1\r\n\r\n").status, 200)
        self.idle_kib = status_kib(self.server.pid(), "VmHWM")

    def test_a_spool_that_cannot_be_made_is_logged_with_the_declared_lengths(self):
        # A directory where no file can be made, whoever the server runs as.
        os.rmdir(self.spool_directory)
        os.symlink("/proc/self/fdinfo", self.spool_directory)
        bundle = study_history_bundle(256 * 1024, entries=2)
        answer = self.send(upload_head(self.token, new_deck(), bundle) + bundle)
        self.assertEqual(answer.status, 500, answer.body)
        with open(self.server.log_path, encoding="utf-8") as log:
            finish = [line for line in log if "phase=upload-finish" in line]
        self.assertEqual(len(finish), 1, finish)
        self.assertIn(f" content_length=0 study_history_length={len(bundle)} ", finish[0])

    def spool_descriptors(self):
        return open_files_in(self.server.pid(), self.spool_directory)

    def spooled_bytes(self):
        return sum(os.stat(path).st_size for path in self.spool_descriptors())

    def leftovers(self):
        return os.listdir(self.spool_directory) + self.spool_descriptors()


if __name__ == "__main__":
    unittest.main()
