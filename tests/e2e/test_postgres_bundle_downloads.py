"""Downloads of large decks on PostgreSQL: a bundle too large to come with its deck row is
copied into a file without a name in the server's TMPDIR and sent from it, so that several
clients downloading a large deck at once (owners and anonymous ones) do not cost the server a
copy each; no descriptor stays open afterwards, and a copy that cannot be written is the
store's usual internal failure."""

import os
import resource
import signal
import socket
import tempfile
import threading
import time
import unittest

from postgres_cluster import MISSING, PostgresCluster, find_bin_directory
from server_process import read_to_end
from storage_load import RootServer, make_bundle, new_deck, request
from sync_api_support import Response, bundle_hash, new_bearer_token, owner, wire_text, zip_entries
from large_bundles import open_files_in, status_kib, study_history_bundle
from test_upload_spool import ENV, LARGE_BUNDLE_BYTES, wait_until

CLUSTER = None
OWNER_DOWNLOADS = 2
SHARED_DOWNLOADS = 2


def setUpModule():
    global CLUSTER
    if find_bin_directory() is not None:
        CLUSTER = PostgresCluster().start()


def tearDownModule():
    if CLUSTER is not None:
        CLUSTER.stop()


def download_request(deck, token=None):
    """A download as raw bytes: the owner's kind with a token, the shared one without."""
    if token is None:
        return f"GET /api/v1/decks/{deck}/download HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode()
    return (f"GET /api/v1/decks/{deck}/download?kind=owner-study-history HTTP/1.1\r\n"
            f"Host: 127.0.0.1\r\nAuthorization: Bearer {token}\r\n\r\n").encode()


def limit_file_size():
    """In the server's process before exec: files stop growing at 8 MiB, and the write that
    would grow one fails (EFBIG) instead of raising SIGXFSZ."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (8 * 1024 * 1024, resource.RLIM_INFINITY))


@unittest.skipIf(find_bin_directory() is None, MISSING)
class PostgresLargeDownloads(unittest.TestCase):
    databases = 0

    def setUp(self):
        PostgresLargeDownloads.databases += 1
        self.database = f"downloads_{PostgresLargeDownloads.databases}"
        self.url = CLUSTER.create_database(self.database)
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.directory = directory.name
        self.spool_directory = os.path.join(directory.name, "spool")
        os.mkdir(self.spool_directory)
        # The uploads go through another server than the one measured.
        self.uploader = self.server("uploader")
        self.token = new_bearer_token()
        CLUSTER.psql(self.database,
                     "INSERT INTO auth_sessions (bearer_token, owner_identity, "
                     f"created_at_unix_seconds) VALUES ('{bundle_hash(self.token.encode())}', "
                     f"'{owner('ann')}', {int(time.time())})")

    def server(self, name, preexec_fn=None):
        """A started server on the test's database with its own TMPDIR, killed at the end."""
        server = RootServer(None, os.path.join(self.directory, f"{name}.log"),
                            {**ENV, "TMPDIR": self.spool_directory}, preexec_fn=preexec_fn,
                            store_arguments=["--database-url", self.url])
        server.start()
        self.addCleanup(server.kill)
        self.assertEqual(request(server.port, "GET", "/api/v1/decks").status, 200)
        return server

    def upload(self, bundle, study_history):
        """A public deck of `bundle`, owned by the test's session."""
        deck = new_deck()
        kind = "Study-History" if study_history else "Content"
        answer = request(self.uploader.port, "POST", f"/api/v1/decks/{deck}/upload", self.token,
                         {"X-Feruna-Visibility": "public",
                          f"X-Feruna-{kind}-Hash": bundle_hash(bundle),
                          f"X-Feruna-{kind}-Length": str(len(bundle))}, bundle)
        self.assertEqual(answer.status, 201, answer.body)
        return deck

    def spool_descriptors(self, server):
        """The server's open files in its TMPDIR (a copied bundle has no name there)."""
        return open_files_in(server.pid(), self.spool_directory)

    def leftovers(self, server):
        return os.listdir(self.spool_directory) + self.spool_descriptors(server)

    def test_concurrent_downloads_of_a_large_deck_do_not_hold_it_in_memory(self):
        study = study_history_bundle(LARGE_BUNDLE_BYTES)
        content = make_bundle("Large content", LARGE_BUNDLE_BYTES)
        study_deck = self.upload(study, True)
        content_deck = self.upload(content, False)
        server = self.server("downloads")
        idle_kib = status_kib(server.pid(), "VmHWM")
        clients = ([(download_request(study_deck, self.token), study)] * OWNER_DOWNLOADS +
                   [(download_request(content_deck), content)] * SHARED_DOWNLOADS)
        connections = [socket.create_connection(("127.0.0.1", server.port), timeout=60)
                       for _ in clients]
        answers = [None] * len(clients)

        def read(i):
            answers[i] = Response(read_to_end(connections[i]))

        try:
            # Every request is in before any answer is read: all are in flight at once.
            for conn, (data, _) in zip(connections, clients):
                conn.sendall(data)
            threads = [threading.Thread(target=read, args=(i,)) for i in range(len(clients))]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
        finally:
            for conn in connections:
                conn.close()
        for answer, (_, bundle) in zip(answers, clients):
            self.assertEqual(answer.status, 200, answer.body[:200])
            self.assertEqual(answer.headers["x-feruna-bundle-hash"], bundle_hash(bundle))
            self.assertTrue(answer.body == bundle)
        peak_kib = status_kib(server.pid(), "VmHWM")
        bundles_kib = sum(len(bundle) for _, bundle in clients) // 1024
        # A copy per download would be 160 MiB; each holds one statement's rows instead.
        self.assertLess(peak_kib, idle_kib + bundles_kib // 4, (peak_kib, idle_kib))
        self.assertTrue(wait_until(lambda: not self.leftovers(server)), self.leftovers(server))

        # An anonymous download of the study-history deck is derived from its copied file.
        shared = request(server.port, "GET", f"/api/v1/decks/{study_deck}/download")
        self.assertEqual(shared.status, 200, shared.body[:200])
        self.assertEqual(shared.headers["x-feruna-includes-review-database"], "false")
        self.assertEqual(shared.headers["x-feruna-bundle-hash"], bundle_hash(shared.body))
        kept = zip_entries(study)
        del kept["Deck.reviews.sqlite3"]
        self.assertEqual(zip_entries(shared.body), kept)
        self.assertTrue(wait_until(lambda: not self.leftovers(server)), self.leftovers(server))

    def test_a_copy_that_cannot_be_written_fails_the_large_download_only(self):
        large_deck = self.upload(make_bundle("Large", 16 * 1024 * 1024), False)
        small = make_bundle("Small", 1024)
        small_deck = self.upload(small, False)
        server = self.server("limited", preexec_fn=limit_file_size)
        with socket.create_connection(("127.0.0.1", server.port), timeout=60) as conn:
            conn.sendall(download_request(large_deck, self.token))
            answer = read_to_end(conn)
        self.assertEqual(answer, wire_text(500, "Internal Server Error",
                                           "could not write sync server temporary bundle file: "
                                           "spool: File too large"))
        self.assertEqual(self.leftovers(server), [])
        for token in (self.token, None):
            with socket.create_connection(("127.0.0.1", server.port), timeout=60) as conn:
                conn.sendall(download_request(small_deck, token))
                served = Response(read_to_end(conn))
            self.assertEqual((served.status, served.body), (200, small))


if __name__ == "__main__":
    unittest.main()
