"""A shared download of a deck kept with its study history is derived while it is sent: several
anonymous clients fetching one large public deck at once get the head the upload recorded and
the bytes it hashed, and the server holds no derived copy for any of them. A row whose
recorded length or hash is not what the derivation gives has its connection cut, so that no
client takes a part for the whole; a row without a recorded length is counted first."""

import io
import os
import socket
import sqlite3
import tempfile
import unittest
import zipfile

from large_bundles import SANITIZER_OPTIONS, status_kib, study_history_bundle
from postgres_cluster import find_bin_directory
from storage_load import (RootServer, create_session, request,
                          start_postgres_server, upload_public_study_history)
from sync_api_support import bundle_hash

# Far above what one stream holds at a time (an entry's compressed data, socket buffers), so
# that a derived copy per client would show.
AUDIO_BYTES = 32 * 1024 * 1024
CLIENTS = 4
READ_TIMEOUT_SECONDS = 120
ENV = {"ASAN_OPTIONS": SANITIZER_OPTIONS,
       "FERUNA_SYNC_MAX_BUNDLE_BYTES": str(2 * AUDIO_BYTES),
       "FERUNA_SYNC_MAX_BUFFERED_BODY_BYTES": str(4 * AUDIO_BYTES),
       "FERUNA_SYNC_MAX_STORAGE_BYTES_PER_OWNER": str(8 * AUDIO_BYTES)}


class Download:
    """A shared download on a raw socket, its head read first and its body read on demand."""

    def __init__(self, port, deck):
        self.conn = socket.create_connection(("127.0.0.1", port), timeout=READ_TIMEOUT_SECONDS)
        self.conn.sendall(f"GET /api/v1/decks/{deck}/download HTTP/1.1\r\n"
                          "Host: 127.0.0.1\r\n\r\n".encode())
        received = b""
        while b"\r\n\r\n" not in received:
            piece = self.conn.recv(65536)
            if not piece:
                raise AssertionError(f"no head: {received!r}")
            received += piece
        self.head, self.body = received.split(b"\r\n\r\n", 1)
        self.head += b"\r\n\r\n"
        self.reset = False

    def finish(self):
        """Reads to the end; a reset is recorded, not raised."""
        try:
            while piece := self.conn.recv(1 << 20):
                self.body += piece
        except ConnectionResetError:
            self.reset = True
        finally:
            self.conn.close()
        return self


def expected_head(content_hash, length, revision):
    return ("HTTP/1.1 200 OK\r\n"
            f"Content-Length: {length}\r\n"
            "Connection: close\r\n"
            "cache-control: no-store\r\n"
            "content-type: application/octet-stream\r\n"
            f"x-feruna-bundle-hash: {content_hash}\r\n"
            f"x-feruna-bundle-length: {length}\r\n"
            "x-feruna-includes-review-database: false\r\n"
            f"x-feruna-revision: {revision}\r\n"
            "x-feruna-visibility: public\r\n\r\n").encode()


class StreamedCases:
    """The cases, run against the store a subclass starts in setUp (self.server, self.token),
    with change_row(deck, sql_set) editing the deck's row behind the server's back."""

    def upload_public(self, bundle):
        deck, answer, listed = upload_public_study_history(self.server.port, self.token, bundle)
        self.assertEqual(answer.status, 201, answer.body)
        return deck, listed["content_bundle_hash"], listed["revision"]

    def assert_whole(self, download, content_hash, revision):
        self.assertFalse(download.reset)
        self.assertEqual(bundle_hash(download.body), content_hash)
        self.assertEqual(download.head, expected_head(content_hash, len(download.body), revision))
        with zipfile.ZipFile(io.BytesIO(download.body)) as archive:
            self.assertIsNone(archive.testzip())
            self.assertNotIn("Deck.reviews.sqlite3", archive.namelist())

    def test_a_small_deck_is_served_whole_and_owners_get_their_upload(self):
        bundle = study_history_bundle(3 * 1024 * 1024, entries=6)
        deck, content_hash, revision = self.upload_public(bundle)
        self.assert_whole(Download(self.server.port, deck).finish(), content_hash, revision)
        own = request(self.server.port, "GET", f"/api/v1/decks/{deck}/download"
                      "?kind=owner-study-history", self.token)
        self.assertEqual((own.status, own.body), (200, bundle))
        self.assertEqual(own.headers["x-feruna-includes-review-database"], "true")

    def test_concurrent_clients_get_the_recorded_bytes_without_a_derived_copy_each(self):
        bundle = study_history_bundle(AUDIO_BYTES, entries=32)
        deck, content_hash, revision = self.upload_public(bundle)
        idle_kib = status_kib(self.server.pid(), "RssAnon")
        downloads = []
        try:
            # Every client has its head and stops reading: all derivations are in flight at once.
            for _ in range(CLIENTS):
                downloads.append(Download(self.server.port, deck))
            in_flight_kib = status_kib(self.server.pid(), "RssAnon") - idle_kib
        finally:
            for download in downloads:
                download.finish()
        for download in downloads:
            self.assert_whole(download, content_hash, revision)
        derived_kib = len(downloads[0].body) // 1024
        # A derived copy each would be CLIENTS x 32 MiB; a stream holds a few MiB.
        self.assertLess(in_flight_kib, CLIENTS * derived_kib // 4, (in_flight_kib, derived_kib))

    def test_a_row_without_a_current_length_is_counted_first(self):
        deck, content_hash, revision = self.upload_public(study_history_bundle(2 * 1024 * 1024))
        recorded = Download(self.server.port, deck).finish()
        for name, change in [("written by an older release", "content_bundle_length = NULL"),
                             ("recorded by another engine", "derivation_version = 1")]:
            with self.subTest(name):
                self.change_row(deck, change)
                counted = Download(self.server.port, deck).finish()
                self.assertEqual((counted.head, counted.body), (recorded.head, recorded.body))
                self.assert_whole(counted, content_hash, revision)

    def test_a_derivation_other_than_recorded_cuts_the_connection(self):
        deck, content_hash, _ = self.upload_public(study_history_bundle(2 * 1024 * 1024))
        length = len(Download(self.server.port, deck).finish().body)
        cases = [("longer than derived", f"content_bundle_length = {length + 1}", length + 1),
                 ("shorter than derived", f"content_bundle_length = {length - 1}", length - 1),
                 ("another hash", "content_bundle_hash = 'sha256:" + "0" * 64 + "'", length)]
        for name, change, announced in cases:
            with self.subTest(name):
                self.change_row(deck, change)
                cut = Download(self.server.port, deck).finish()
                self.assertIn(f"Content-Length: {announced}\r\n".encode(), cut.head)
                self.assertTrue(cut.reset, len(cut.body))
                self.assertLess(len(cut.body), announced)
                self.change_row(deck, f"content_bundle_length = {length}, "
                                      f"content_bundle_hash = '{content_hash}'")


class SqliteStreamed(StreamedCases, unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = os.path.join(directory.name, "root")
        self.server = RootServer(self.root, os.path.join(directory.name, "server.log"), ENV)
        self.server.start()
        self.addCleanup(self.server.kill)
        # The first request opens the store, which makes the database.
        self.assertEqual(request(self.server.port, "GET", "/api/v1/decks").status, 200)
        self.token = create_session(self.root, "ann")

    def change_row(self, deck, sql_set):
        with sqlite3.connect(os.path.join(self.root, "feruna-sync.sqlite3")) as db:
            db.execute(f"UPDATE decks SET {sql_set} WHERE deck_uuid = ?", (deck,))


@unittest.skipIf(find_bin_directory() is None, "PostgreSQL is not installed")
class PostgresStreamed(StreamedCases, unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.cluster, self.server, self.token = start_postgres_server(
            self, "streamed", directory.name, ENV)

    def change_row(self, deck, sql_set):
        self.cluster.psql("streamed", f"UPDATE decks SET {sql_set} WHERE deck_uuid = '{deck}'")


if __name__ == "__main__":
    unittest.main()
