"""A storage root written by release 0.1.0 (tests/data/release-0.1.0-root: its database as
SQL text and its bundle files) under today's server: the schema migrates, and every deck is
listed and served with hashes that agree with the bytes, to its owner and to everybody. Under
today's admin tool: the commands that write or export migrate it first, under the storage-root
lock; status and check read it as it is."""

import fcntl
import json
import os
import shutil
import sqlite3
import tempfile
import unittest
import zipfile

from storage_load import DATABASE, RootServer, download, list_own, list_public, request
from sync_api_support import bundle_hash
from test_admin_tool import run_admin

FIXTURE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                       "release-0.1.0-root")
TOKENS = {"ann": "feruna_0a1b2c3d4e5f60718293a4b5c6d7e8f9_0f1e2d3c4b5a69788796a5b4c3d2e1f0",
          "bob": "feruna_1b2c3d4e5f60718293a4b5c6d7e8f90a_1e2d3c4b5a69788796a5b4c3d2e1f00f"}
SPANISH = "2b7e9c41-0f3a-4d5b-8e6c-1a2b3c4d5e6f"   # public, study history
NOTES = "5d8f0a62-3b4c-4e7d-9f1a-2b3c4d5e6f70"     # private content
KANJI = "8a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"     # unlisted, study history at revision 2
CAPITALS = "c3d4e5f6-a7b8-4c9d-8e0f-1a2b3c4d5e6f"  # bob's public content
ANN, BOB = "acct:ann@example.org", "acct:bob@example.org"
MIGRATED = "migrated the sync database from schema version 4 to 11\n"


def materialise(root):
    """The fixture as the old server left it on disk: private directories and files."""
    os.mkdir(root, 0o700)
    database = sqlite3.connect(os.path.join(root, DATABASE))
    with open(os.path.join(FIXTURE, "database.sql"), encoding="utf-8") as dump:
        database.executescript(dump.read())
    database.close()
    os.chmod(os.path.join(root, DATABASE), 0o600)
    shutil.copytree(os.path.join(FIXTURE, "bundles"), os.path.join(root, "bundles"))
    stored = {}
    for directory, _, files in os.walk(os.path.join(root, "bundles")):
        os.chmod(directory, 0o700)
        for name in files:
            os.chmod(os.path.join(directory, name), 0o600)
            with open(os.path.join(directory, name), "rb") as file:
                stored[(os.path.basename(directory), name)] = file.read()
    return stored


class PreviousReleaseRoot(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.root = os.path.join(self.directory.name, "root")
        self.stored = materialise(self.root)
        self.log = os.path.join(self.directory.name, "server.log")

    def listed(self, answer):
        self.assertEqual(answer.status, 200, answer.body)
        return {entry["deck_uuid"]: entry for entry in json.loads(answer.body)}

    def expect_shared_download_as_listed(self, port, deck, entry, token=None):
        """Returns the download's length."""
        shared = request(port, "GET", f"/api/v1/decks/{deck}/download", token)
        self.assertEqual(shared.status, 200, deck)
        self.assertEqual(bundle_hash(shared.body), entry["content_bundle_hash"], deck)
        return len(shared.body)

    def test_todays_server_lists_and_serves_every_deck(self):
        with RootServer(self.root, self.log) as server:
            public = self.listed(list_public(server.port))
            self.assertEqual(sorted(public), sorted([SPANISH, CAPITALS]))
            shared_lengths = {}
            for deck, entry in public.items():
                shared_lengths[deck] = self.expect_shared_download_as_listed(server.port, deck,
                                                                             entry)
            # A content deck is served as uploaded.
            self.assertEqual(download(server.port, CAPITALS).body,
                             self.stored[(CAPITALS, "content-r1.bundle")])
            unlisted = request(server.port, "GET", f"/api/v1/decks/{KANJI}")
            self.assertEqual(unlisted.status, 200)
            shared_lengths[KANJI] = self.expect_shared_download_as_listed(
                server.port, KANJI, json.loads(unlisted.body))

            own = self.listed(list_own(server.port, TOKENS["ann"]))
            self.assertEqual({deck: entry["revision"] for deck, entry in own.items()},
                             {SPANISH: "1", NOTES: "1", KANJI: "2"})
            self.assertEqual(own[SPANISH]["content_bundle_hash"],
                             public[SPANISH]["content_bundle_hash"])
            self.assertEqual(download(server.port, NOTES).status, 403)
            # The owner gets every deck as uploaded; a content deck's bytes are its hash's.
            for deck, name in ((SPANISH, "study-history-r1"), (NOTES, "content-r1"),
                               (KANJI, "study-history-r2")):
                kept = request(server.port, "GET",
                               f"/api/v1/decks/{deck}/download?kind=owner-study-history",
                               TOKENS["ann"])
                self.assertEqual(kept.body, self.stored[(deck, f"{name}.bundle")], deck)
            self.assertEqual(own[NOTES]["content_bundle_hash"],
                             bundle_hash(self.stored[(NOTES, "content-r1.bundle")]))
            self.assertEqual(sorted(self.listed(list_own(server.port, TOKENS["bob"]))),
                             [CAPITALS])
        with open(self.log, encoding="utf-8") as log:
            self.assertIn("migrated the sync database from schema version 4 to 11\n", log.read())
        # The running total of the stored bytes starts from the files the old release kept.
        database = sqlite3.connect(os.path.join(self.root, DATABASE))
        try:
            total, = database.execute("SELECT bytes FROM deck_bundle_totals").fetchone()
            lengths = dict(database.execute("SELECT deck_uuid, content_bundle_length FROM decks"))
        finally:
            database.close()
        self.assertEqual(total, sum(len(content) for content in self.stored.values()))
        # Every row has its content length: a content deck's is its file's.
        self.assertEqual(lengths, {**shared_lengths,
                                   NOTES: len(self.stored[(NOTES, "content-r1.bundle")]),
                                   CAPITALS: len(self.stored[(CAPITALS, "content-r1.bundle")])})


def schema_version(root):
    database = sqlite3.connect(os.path.join(root, DATABASE))
    try:
        return database.execute("SELECT version FROM sync_schema_version").fetchone()[0]
    finally:
        database.close()


class AdminOnPreviousReleaseRoot(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)
        self.root = os.path.join(self.directory.name, "root")
        materialise(self.root)

    def admin(self, *arguments):
        return run_admin("--storage-root", self.root, *arguments)

    def test_status_check_backup_and_restore_read_the_old_layout_as_it_is(self):
        status, out, err = self.admin("status")
        self.assertEqual((status, err), (0, ""))
        lines = dict(line.split(": ") for line in out.splitlines())
        self.assertEqual({key: lines[key] for key in ("schema version", "decks", "sessions")},
                         {"schema version": "4", "decks": "4", "sessions": "2"})
        self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
        backup = os.path.join(self.directory.name, "backup")
        stored = sum(len(content) for content in materialise(
            os.path.join(self.directory.name, "reference")).values())
        self.assertEqual(self.admin("backup", backup),
                         (0, f"decks: 4\nbundle bytes: {stored}\n", ""))
        restored = os.path.join(self.directory.name, "restored")
        self.assertEqual(self.admin("restore", backup)[0], 1)  # the root is not empty
        self.assertEqual(run_admin("--storage-root", restored, "restore", backup),
                         (0, f"decks: 4\nbundle bytes: {stored}\n", ""))
        for root in (self.root, backup, restored):
            self.assertEqual(schema_version(root), 4, root)
        self.assertEqual(run_admin("--storage-root", restored, "check"),
                         (0, "no problems found\n", ""))

    def test_commands_that_write_or_export_migrate_first(self):
        archive = os.path.join(self.directory.name, "ann.zip")
        cases = [
            (["revoke-sessions", ANN], "revoked sessions: 1\n"),
            (["delete-account", BOB], "deleted decks: 1\ndeleted sessions: 1\n"),
            (["export-account", ANN, archive], "exported decks: 3\n"),
            (["create-session", BOB, "--device", "smoke"], None),
        ]
        for arguments, expected in cases:
            with self.subTest(command=arguments[0]):
                self.setUp()
                status, out, err = self.admin(*arguments)
                self.assertEqual(status, 0, err)
                if expected is not None:
                    self.assertEqual(out, expected)
                self.assertTrue(err.startswith(MIGRATED), err)
                self.assertEqual(schema_version(self.root), 11)
                self.assertEqual(self.admin("check"), (0, "no problems found\n", ""))
                # A second run finds the current layout and migrates nothing.
                if arguments[0] == "revoke-sessions":
                    self.assertEqual(self.admin(*arguments), (0, "revoked sessions: 0\n", ""))
        with zipfile.ZipFile(archive) as exported:
            account = json.loads(exported.read("account.json"))
        self.assertEqual([(session["device_name"], session["created_at_unix_seconds"])
                          for session in account["sessions"]], [(None, 1765843200)])

    def test_a_revocation_holds_when_todays_server_starts_on_the_root(self):
        self.assertEqual(self.admin("revoke-sessions", ANN)[:2], (0, "revoked sessions: 1\n"))
        with RootServer(self.root, os.path.join(self.directory.name, "server.log")) as server:
            self.assertEqual(list_own(server.port, TOKENS["ann"]).status, 401)
            self.assertEqual(sorted(self.listed(list_own(server.port, TOKENS["bob"]))),
                             [CAPITALS])

    def listed(self, answer):
        self.assertEqual(answer.status, 200, answer.body)
        return {entry["deck_uuid"]: entry for entry in json.loads(answer.body)}

    def test_the_migration_waits_for_no_server_holding_the_root(self):
        lock_path = os.path.join(self.root, "feruna-sync-server.lock")
        with open(lock_path, "w", encoding="utf-8") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            self.assertEqual(self.admin("revoke-sessions", ANN),
                             (1, "", "error: could not migrate the database to schema version "
                                     "11: another feruna-sync-server process is already using "
                                     f"storage root {self.root}\n"))
        self.assertEqual(schema_version(self.root), 4)


if __name__ == "__main__":
    unittest.main()
