"""A storage root in trouble: a database that was removed, truncated or restored empty beside
a bundle tree must stop the store with a clear answer instead of erasing the bundles, and a
full disk must not leave an empty deck directory behind."""

import json
import os
import resource
import signal
import sqlite3
import tempfile
import time
import unittest

from storage_load import (DATABASE, RootServer, create_session, download, list_public,
                          make_bundle, new_deck, request, upload)

FILE_SIZE_LIMIT = 1024 * 1024


class StorageFailureTest(unittest.TestCase):
    def setUp(self):
        directory = tempfile.TemporaryDirectory()
        self.addCleanup(directory.cleanup)
        self.root = os.path.join(directory.name, "root")
        self.log = os.path.join(directory.name, "server.log")
        self.database = os.path.join(self.root, DATABASE)
        self.bundles = os.path.join(self.root, "bundles")

    @staticmethod
    def read(path):
        if not os.path.exists(path):
            return None
        with open(path, "rb") as file:
            return file.read()

    def put_database(self, database_bytes):
        """Replaces the database file by `database_bytes`, or removes it for None. The store
        keeps a write-ahead log beside the file; a file restored by hand goes without the
        log of the one it replaces."""
        for path in (self.database, self.database + "-wal", self.database + "-shm"):
            if os.path.exists(path):
                os.remove(path)
        if database_bytes is not None:
            with open(self.database, "wb") as file:
                file.write(database_bytes)

    def test_lost_database_stops_the_store_and_keeps_the_bundles(self):
        server = RootServer(self.root, self.log)
        with server:
            self.assertEqual(list_public(server.port).status, 200)
            empty_backup = self.read(self.database)
            token = create_session(self.root, "keeper")
            deck, content = new_deck(), make_bundle("kept", 4096)
            self.assertEqual(upload(server.port, token, deck, content).status, 201)
        # A copy of the file alone is a backup once the write-ahead log is folded into it.
        folding = sqlite3.connect(self.database)
        folding.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        folding.close()
        good_backup = self.read(self.database)
        bundle = os.path.join(self.bundles, deck, "content-r1.bundle")
        two_hours_ago = time.time() - 7200
        os.utime(bundle, (two_hours_ago, two_hours_ago))

        def refusal(state, database, bundles):
            return (f"invalid sync server metadata: sync server database {database} "
                    f"{state} but {bundles} holds bundle files; restore the database or "
                    f"move {bundles} away")

        cases = [
            ("removed", None, "is missing or empty"),
            ("truncated", b"", "is missing or empty"),
            ("restored from before the first upload", empty_backup, "has no decks"),
        ]
        for name, database_bytes, state in cases:
            with self.subTest(database=name):
                # Anonymous clients learn the problem, not where the server keeps its files;
                # the log has the paths, with the route and the status of each failure.
                expected = refusal(state, DATABASE, "bundles").encode()
                logged = refusal(state, self.database, self.bundles)
                self.put_database(database_bytes)
                with open(self.log, "w"):
                    pass
                with RootServer(self.root, self.log) as server:
                    for _ in range(2):  # the first refusal must not change what the next sees
                        answer = list_public(server.port)
                        self.assertEqual((answer.status, answer.body), (500, expected))
                        self.assertEqual(download(server.port, deck).status, 500)
                    # Monitors see it too, without the check changing anything.
                    health = request(server.port, "GET", "/api/v1/health")
                    self.assertEqual((health.status, json.loads(health.body)),
                                     (503, {"status": "unavailable", "storage": "sqlite",
                                            "problem": expected.decode()}))
                with open(self.log) as log:
                    lines = log.read().splitlines()
                # The start-up already says so, before any request.
                self.assertIn("warning: could not open the sync storage (each request tries "
                              "again): " + logged, lines)
                failures = [line for line in lines
                            if line.startswith("feruna-sync-server phase=failure ")]
                line = "feruna-sync-server phase=failure method=GET route={} status={} reason="
                self.assertEqual(failures, [
                    line.format("/api/v1/decks", 500) + logged,
                    line.format("/api/v1/decks/{uuid}/download", 500) + logged,
                ] * 2 + [line.format("/api/v1/health", 503) + logged])
                self.assertEqual(self.read(bundle), content)
                self.assertEqual(self.read(self.database), database_bytes)

        self.put_database(good_backup)
        with RootServer(self.root, self.log) as server:
            served = download(server.port, deck)
            self.assertEqual((served.status, served.body == content), (200, True))

    def test_full_disk_leaves_no_empty_deck_directory(self):
        def small_disk():
            # A file size limit fails the write part-way, as a full disk does.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))

        with RootServer(self.root, self.log, preexec_fn=small_disk) as server:
            self.assertEqual(list_public(server.port).status, 200)
            token = create_session(self.root, "filler")
            deck = new_deck()
            answer = upload(server.port, token, deck, make_bundle("large", 2 * FILE_SIZE_LIMIT))
            self.assertEqual(answer.status, 500, answer.body)
            self.assertIn(b"could not write sync server temporary bundle file", answer.body)
            self.assertEqual(os.listdir(self.bundles), [])
            self.assertEqual(upload(server.port, token, deck, make_bundle("small", 1024)).status,
                             201)
            self.assertEqual(os.listdir(os.path.join(self.bundles, deck)), ["content-r1.bundle"])


if __name__ == "__main__":
    unittest.main()
